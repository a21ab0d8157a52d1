// The document's store in one SQLite file. Keys and their texts as the document writes them;
// the lists (catalogue, sales, expenses, fixed costs, returns, closings) one row per record, in
// their order, so a sale adds one row instead of rewriting the whole history. The host never
// looks inside a record: it keeps record texts by key and position, checks that each is JSON,
// and rebuilds a list's text as "[" + records joined by "," + "]" (exactly JSON.stringify's
// form of the list) for copies and exports.
//
// Every key carries a version that changes with each write; a write that depends on what the
// page read before (a change of some records of a list) names the version it was measured
// against, and is refused when the key has changed since.
#pragma once

#include "lib/command_result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velk {

inline constexpr std::string_view k_store_key_prefix = "raruzu_";

// The keys kept as lists of records.
bool is_list_key(std::string_view key);

// Where a built file goes, piece by piece; answers an error to stop.
using text_sink = std::function<std::error_code(std::string_view)>;

// How an export lays out the store (the document decides the format; the host only writes it).
struct export_layout {
    int indent = 2;
    // The file's fields before "data", in order (JSON values).
    nlohmann::ordered_json head = nlohmann::ordered_json::object();
    // Values: the keys named, decoded (lists as lists, records as records), in the order named,
    // leaving out absent, unreadable and null ones; keys in `as_text` as their stored text.
    // Texts (values false): every stored key with its text exactly as stored, in store order.
    bool values = false;
    std::vector<std::string> keys;
    std::vector<std::string> as_text;
};

class store_db {
public:
    explicit store_db(std::filesystem::path file) : m_file(std::move(file)) {}
    ~store_db();
    store_db(const store_db&) = delete;
    store_db& operator=(const store_db&) = delete;

    // Every key in store order with its version: texts as texts, lists as their records (raw
    // JSON). For the keys in `partial` (key → a moment), only the front of the list is sent: up
    // to the last record whose hint (the moment the document gave it) is at or after that
    // moment; "r" says how many records follow.
    command_result load(const std::map<std::string, double>& partial);
    // Records [from, from + count) of a list, with its version and how many follow.
    command_result rows(std::string_view key, std::uint64_t from, std::uint64_t count);
    // A batch of writes in one transaction: all or nothing. Answers the touched keys' versions.
    command_result write(const nlohmann::json& ops);
    // Replaces the keys' texts (restores and imports) in one transaction; a list key's text must
    // be a JSON list. Answers null.
    command_result import_texts(const nlohmann::ordered_json& texts,
                                const nlohmann::ordered_json& hints = nlohmann::ordered_json());
    // Moves a key's stored text (or list) out of the store into the table of texts kept aside,
    // so a damaged text is neither used nor lost.
    command_result set_aside(std::string_view key, std::int64_t now_ms);

    // The members `"key":"text"` of every stored key, comma-separated, as JSON.stringify writes
    // them; `extra` texts replace stored ones and add their other keys at the end.
    command_result snapshot_members(const nlohmann::ordered_json& extra, const text_sink& sink);
    // A whole export file.
    command_result export_file(const export_layout& layout, const text_sink& sink);

    // Copies are ordered by when they were really written, whatever the clock said.
    command_result note_copy(std::string_view name);
    command_result forget_copy(std::string_view name);
    // The sequence numbers of the copies written through this store (0 for others).
    std::map<std::string, std::int64_t> copy_order();

private:
    enum class access { read, write };
    std::string open(access need);
    std::string open_database(const std::string& name, int flags, bool set_up);
    std::string migrate();
    void close();

    sqlite3_stmt* prepare(const char* sql);
    struct key_state {
        bool exists = false;
        bool list = false;
        std::int64_t version = 0;
    };
    // The size of the database file's pages (what a whole load can reach, roughly).
    std::optional<std::uint64_t> stored_bytes();
    std::optional<key_state> key_info(std::string_view key, std::string& error);
    std::int64_t next_version();
    std::string apply(const nlohmann::json& op, std::map<std::string, std::int64_t>& versions);
    std::string replace_list(std::string_view key, const std::vector<std::string_view>& texts,
                             const std::vector<std::optional<double>>& hints);
    std::string set_text(std::string_view key, std::string_view text);
    std::string remove_key(std::string_view key);
    std::string touch(std::string_view key, bool list, std::map<std::string, std::int64_t>& versions);
    std::optional<std::uint64_t> count_rows(std::string_view key, std::string& error);
    std::optional<std::int64_t> pos_at(std::string_view key, std::uint64_t index, std::string& error);
    std::string insert_rows(std::string_view key, std::optional<std::int64_t> after, std::optional<std::int64_t> before,
                            const std::vector<std::string_view>& texts, const std::vector<std::optional<double>>& hints);
    std::string renumber(std::string_view key);
    // How a list's records are written: "[a,b]" as stored, that text escaped as a JSON string, or
    // laid out as JSON.stringify(value, null, indent) lays it out `depth` levels deep.
    enum class list_form { compact, escaped, laid_out };
    // Appends a list key's records to `out` in their order, calling `flush` after each; answers
    // an error text or "".
    std::string append_list(std::string_view key, list_form form, std::string& out,
                            const std::function<std::error_code()>& flush = {}, int indent = 0, int depth = 0);
    struct stored_key {
        std::string_view key;
        std::string_view text;  // empty for a list
        bool list;
        std::int64_t version;
    };
    // Visits every stored key in store order until `visit` answers an error text.
    std::string each_key(const std::function<std::string(const stored_key&)>& visit);
    std::string error_text();

    std::filesystem::path m_file;
    sqlite3* m_db = nullptr;
    bool m_read_only = false;
    bool m_v1 = false;  // an old store opened read-only, without rows
    std::map<std::string, sqlite3_stmt*, std::less<>> m_statements;
    std::map<std::string, std::uint64_t, std::less<>> m_counts;  // cached record counts
};

}  // namespace velk
