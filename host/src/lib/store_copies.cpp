#include "lib/store_copies.hpp"

#include "lib/store_schema.hpp"

#include <sqlite3.h>

namespace velk {

outcome<> note_copy_written(store_connection& c, std::string_view name) {
    if (auto r = open_store(c, store_access::write); !r) return r;
    return c.run_for_key(
        "INSERT INTO copies (name, seq) VALUES (?1, (SELECT coalesce(max(seq), 0) + 1 FROM copies)) "
        "ON CONFLICT(name) DO UPDATE SET seq = excluded.seq",
        name);
}

outcome<> forget_copy_written(store_connection& c, std::string_view name) {
    if (auto r = open_store(c, store_access::write); !r) return r;
    return c.run_for_key("DELETE FROM copies WHERE name = ?1", name);
}

std::map<std::string, std::int64_t> written_copy_order(store_connection& c) {
    std::map<std::string, std::int64_t> order;
    if (!open_store(c, store_access::read) || c.first_shape()) return order;
    sqlite3_stmt* st = c.prepare("SELECT name, seq FROM copies");
    if (!st) return order;
    statement_use use(st);
    while (sqlite3_step(st) == SQLITE_ROW) order.emplace(std::string(column_text(st, 0)), sqlite3_column_int64(st, 1));
    return order;
}

}  // namespace velk
