/*
 * Wraps the SQLite calls behind one connection. Statements are looked up by their SQL text and
 * shared, so each use binds, steps and then lets a statement_use reset it before the next.
 * Failures come back as outcomes built from the connection's last error, which is read before
 * cleanup can replace it.
 */
#include "lib/store_sql.hpp"

#include <sqlite3.h>

namespace velk {

namespace {

// SQLite binds a null pointer as NULL, not as an empty text.
const char* text_ptr(std::string_view s) { return s.data() ? s.data() : ""; }

}  // namespace

void bind_text(sqlite3_stmt* st, int i, std::string_view s) {
    // SQLITE_STATIC makes SQLite keep the pointer, so the caller's text must outlive the stepping.
    // The length is passed, so no terminator is needed.
    sqlite3_bind_text64(st, i, text_ptr(s), s.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void bind_hint(sqlite3_stmt* st, int i, const std::optional<double>& hint) {
    if (hint) sqlite3_bind_double(st, i, *hint);
    else sqlite3_bind_null(st, i);
}

// The view points into SQLite's own memory and is good only until the statement steps again or is
// reset; copy it to keep it. NULL reads as an empty text.
std::string_view column_text(sqlite3_stmt* st, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))};
}

statement_use::~statement_use() {
    if (!m_stmt) return;
    sqlite3_reset(m_stmt);
    // A reset alone keeps the bindings, which may point at texts about to be freed.
    sqlite3_clear_bindings(m_stmt);
}

transaction::transaction(sqlite3* db, const char* begin) : m_db(db) {
    m_open = sqlite3_exec(m_db, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
}

transaction::~transaction() {
    if (m_open) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool transaction::commit() {
    // A failed commit leaves m_open set, so the destructor still rolls back.
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    m_open = false;
    return true;
}

outcome<> store_connection::open_database(const std::string& name, int flags) {
    if (sqlite3_open_v2(name.c_str(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // The message belongs to the handle, so it is taken before close().
        auto err = refusal(m_db ? sqlite3_errmsg(m_db) : "no se pudo abrir el almacén");
        close();
        return err;
    }
    sqlite3_busy_timeout(m_db, 5000);
    return {};
}

void store_connection::close() {
    // Statements are finalized first, since sqlite3_close_v2 keeps a connection alive while any
    // remain.
    forget_statements();
    m_counts.clear();
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_read_only = false;
    m_first_shape = false;
}

sqlite3_stmt* store_connection::prepare(const char* sql) {
    // The same text gives the same statement, so it must not be used again while a use of it is
    // still stepping.
    if (const auto it = m_statements.find(sql); it != m_statements.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) return nullptr;
    m_statements.emplace(sql, st);
    return st;
}

void store_connection::forget_statements() {
    for (auto& [sql, st] : m_statements) sqlite3_finalize(st);
    m_statements.clear();
}

store_failure store_connection::error() const {
    if (!m_db) return refusal("almacén cerrado");
    // SQLite says a full disk as SQLITE_FULL; a write or sync it could not finish for that reason
    // may come as an I/O error, with the system's own code beside it.
    const int code = sqlite3_extended_errcode(m_db) & 0xff;
    // The low byte is the primary code: SQLITE_IOERR_WRITE, 778, becomes 10, SQLITE_IOERR.
    const bool full = code == SQLITE_FULL || (code == SQLITE_IOERR && is_disk_full_code(sqlite3_system_errno(m_db)));
    return {full ? command_result::kind::no_space : command_result::kind::refused, sqlite3_errmsg(m_db)};
}

outcome<> store_connection::exec(const char* sql) {
    char* errmsg = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &errmsg) == SQLITE_OK) return {};
    auto err = error();
    if (errmsg) err.text = errmsg;
    sqlite3_free(errmsg);
    return err;
}

outcome<> store_connection::run_for_key(const char* sql, std::string_view key) {
    sqlite3_stmt* st = prepare(sql);
    if (!st) return error();
    statement_use use(st);
    bind_text(st, 1, key);
    // A statement that yields a row counts as failed here.
    if (sqlite3_step(st) != SQLITE_DONE) return error();
    return {};
}

// No row and a failed statement both give nothing; a NULL column gives 0.
std::optional<std::int64_t> store_connection::single_integer(const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr);
    std::optional<std::int64_t> value;
    if (st && sqlite3_step(st) == SQLITE_ROW) value = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return value;
}

outcome<> store_connection::each_row(const char* sql, std::string_view key,
                                     const std::function<outcome<>(sqlite3_stmt*)>& row) {
    sqlite3_stmt* st = prepare(sql);
    if (!st) return error();
    statement_use use(st);
    bind_text(st, 1, key);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // A failure from `row` ends the walk and is returned as it is.
        if (auto r = row(st); !r) return r;
    }
    if (rc != SQLITE_DONE) return error();
    return {};
}

}  // namespace velk
