/*
 * Keeps one row per copy in the `copies` table and answers questions about order, sales and the
 * newest copy from it. Each function opens the store first, for writing or only for reading. The
 * two map readers answer an empty map when the store cannot be opened, while the others hand the
 * failure to the caller.
 */
#include "lib/store_copies.hpp"

#include "lib/store_schema.hpp"

#include <sqlite3.h>

namespace velk {

outcome<> note_copy_written(store_connection& c, std::string_view name, const last_copy& copy) {
    if (auto r = open_store(c, store_access::write); !r) return r;
    // The sequence number is worked out inside the statement: 1 in an empty table, else the
    // highest plus one. Writing a name again moves it to the end: with a=1 and b=2, noting a once
    // more gives a=3.
    sqlite3_stmt* st = c.prepare(
        "INSERT INTO copies (name, seq, ts, gen, bytes, sales) VALUES (?1, (SELECT coalesce(max(seq), 0) + 1 FROM copies), ?2, ?3, ?4, ?5) "
        "ON CONFLICT(name) DO UPDATE SET seq = excluded.seq, ts = excluded.ts, gen = excluded.gen, bytes = excluded.bytes, "
        "sales = excluded.sales");
    if (!st) return c.error();
    statement_use use(st);
    bind_text(st, 1, name);
    sqlite3_bind_int64(st, 2, copy.written_ms);
    sqlite3_bind_int64(st, 3, copy.generation);
    sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(copy.bytes));
    // A negative count means the number of sales is not known; it is stored as NULL, which
    // written_copy_sales leaves out, so a real 0 stays distinct from unknown.
    if (copy.sales >= 0) sqlite3_bind_int64(st, 5, copy.sales);
    else sqlite3_bind_null(st, 5);
    if (sqlite3_step(st) != SQLITE_DONE) return c.error();
    return {};
}

std::map<std::string, std::int64_t> written_copy_sales(store_connection& c) {
    std::map<std::string, std::int64_t> sales;
    if (!open_store(c, store_access::read) || c.first_shape()) return sales;
    sqlite3_stmt* st = c.prepare("SELECT name, sales FROM copies WHERE sales IS NOT NULL");
    if (!st) return sales;
    statement_use use(st);
    while (sqlite3_step(st) == SQLITE_ROW) sales.emplace(std::string(column_text(st, 0)), sqlite3_column_int64(st, 1));
    return sales;
}

outcome<> forget_copy_written(store_connection& c, std::string_view name) {
    if (auto r = open_store(c, store_access::write); !r) return r;
    // Forgetting the newest copy frees its number for the next one (1, 2, 3 without 3 gives 3
    // again), yet the order among the remaining rows still holds.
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

outcome<std::optional<last_copy>> latest_copy(store_connection& c) {
    if (auto r = open_store(c, store_access::read); !r) return r.failure();
    if (c.first_shape()) return std::optional<last_copy>();
    // Newest goes by seq, not by ts, so a clock set back does not change the answer. Rows without
    // a ts are passed over here but still count in written_copy_order.
    sqlite3_stmt* st = c.prepare("SELECT ts, gen, bytes FROM copies WHERE ts IS NOT NULL ORDER BY seq DESC LIMIT 1");
    if (!st) return c.error();
    statement_use use(st);
    const int rc = sqlite3_step(st);
    // No row is a success with nothing in it, kept apart from a failed read.
    if (rc == SQLITE_DONE) return std::optional<last_copy>();
    if (rc != SQLITE_ROW) return c.error();
    return std::optional<last_copy>(last_copy{sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1),
                                              static_cast<std::uint64_t>(sqlite3_column_int64(st, 2))});
}

outcome<std::int64_t> store_generation(store_connection& c) {
    if (auto r = open_store(c, store_access::read); !r) return r.failure();
    if (c.first_shape()) return std::int64_t{0};
    sqlite3_stmt* st = c.prepare("SELECT value FROM meta WHERE name = 'generation'");
    if (!st) return c.error();
    statement_use use(st);
    if (sqlite3_step(st) != SQLITE_ROW) return c.error();
    return sqlite3_column_int64(st, 0);
}

}  // namespace velk
