// SQLite as the store uses it: one connection whose statements are prepared once and kept, each
// statement reset whatever way its user leaves, transactions rolled back unless committed, and
// texts bound and read without copies.
#pragma once

#include "lib/store_outcome.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velk {

void bind_text(sqlite3_stmt* st, int i, std::string_view s);
// A record's moment, or NULL for a record without one.
void bind_hint(sqlite3_stmt* st, int i, const std::optional<double>& hint);
std::string_view column_text(sqlite3_stmt* st, int i);

// Resets a statement whatever way the caller leaves.
class statement_use {
public:
    explicit statement_use(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    statement_use(const statement_use&) = delete;
    statement_use& operator=(const statement_use&) = delete;
    ~statement_use();

private:
    sqlite3_stmt* m_stmt;
};

// Ends an explicit transaction, rolling it back unless it was committed.
class transaction {
public:
    transaction(sqlite3* db, const char* begin);
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;
    ~transaction();
    bool open() const { return m_open; }
    bool commit();

private:
    sqlite3* m_db;
    bool m_open = false;
};

class store_connection {
public:
    explicit store_connection(std::filesystem::path file) : m_file(std::move(file)) {}
    ~store_connection() { close(); }
    store_connection(const store_connection&) = delete;
    store_connection& operator=(const store_connection&) = delete;

    const std::filesystem::path& file() const { return m_file; }
    sqlite3* handle() const { return m_db; }

    // Opens `name` (a path, or an SQLite URI with SQLITE_OPEN_URI); closed again on failure.
    outcome<> open_database(const std::string& name, int flags);
    void close();
    // Opened only for reading (a folder that cannot be written); in the first shape of the store,
    // one table of texts, when so.
    bool read_only() const { return m_read_only; }
    bool first_shape() const { return m_first_shape; }
    void set_read_only(bool first_shape) {
        m_read_only = true;
        m_first_shape = first_shape;
    }

    // A statement prepared once for the connection's life; nothing when SQLite refuses it.
    sqlite3_stmt* prepare(const char* sql);
    // Finalizes every kept statement (the schema under them changed).
    void forget_statements();
    // SQLite's last error, as a refusal.
    store_failure error() const;
    // Runs statements without parameters (the schema, pragmas).
    outcome<> exec(const char* sql);
    // Runs a statement whose one parameter ?1 is `key` to its end.
    outcome<> run_for_key(const char* sql, std::string_view key);
    // The first column of the first row of a statement without parameters, run once.
    std::optional<std::int64_t> single_integer(const char* sql);
    // Runs a statement whose ?1 is `key` and hands `row` each row in turn.
    outcome<> each_row(const char* sql, std::string_view key, const std::function<outcome<>(sqlite3_stmt*)>& row);

    // How many records each list holds, as counted inside the current transaction; forgotten
    // whenever one is rolled back.
    std::map<std::string, std::uint64_t, std::less<>>& record_counts() { return m_counts; }

private:
    std::filesystem::path m_file;
    sqlite3* m_db = nullptr;
    bool m_read_only = false;
    bool m_first_shape = false;
    std::map<std::string, sqlite3_stmt*, std::less<>> m_statements;
    std::map<std::string, std::uint64_t, std::less<>> m_counts;
};

}  // namespace velk
