// The document's key-value store, kept in one SQLite file so its size is not bound by the web
// view's storage quota. The host never parses a value: keys and values are opaque texts.
#pragma once

#include "lib/command_result.hpp"
#include "lib/platform_folders.hpp"

#include <filesystem>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velk {

inline constexpr std::string_view k_store_key_prefix = "raruzu_";

class store_commands {
public:
    store_commands(const platform_folders& folders, std::string app_id)
        : m_folders(folders), m_app_id(std::move(app_id)) {}
    ~store_commands();
    store_commands(const store_commands&) = delete;
    store_commands& operator=(const store_commands&) = delete;

    // Every key and its text as one JSON object, in the order the keys were first written.
    command_result load();
    // Each accepted write is on disk (WAL, synchronous FULL) before it answers.
    command_result set(std::string_view key, std::string_view value);
    command_result remove(std::string_view key);
    // Replaces `remove` bytes at byte `at` of a stored key's text with `insert`, so a small
    // change to a long text does not carry the whole text. `at` and `remove` are decimal texts;
    // the range must lie inside the text and both cuts on UTF-8 character boundaries. Refused
    // (with nothing changed) otherwise, or when the key is not stored.
    command_result splice(std::string_view key, std::string_view at, std::string_view remove,
                          std::string_view insert);
    // The members `"key":"text"` of every stored key, comma-separated and in load order, as
    // JSON.stringify writes them; `extra` (a JSON object of texts under allowed keys) replaces
    // stored texts and adds its other keys after them. Fills `out` and answers success, or
    // answers the error.
    command_result snapshot_members(std::string_view extra, std::string& out);

private:
    enum class access { read, write };
    // Opens the database on first use, read-write when it can; when only reading is needed and
    // the folder cannot be written, read-only. Answers an error text or an empty string.
    std::string open(access need);
    std::string open_database(const std::string& name, int flags, bool set_up);
    void close();

    const platform_folders& m_folders;
    std::string m_app_id;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_load = nullptr;
    sqlite3_stmt* m_set = nullptr;
    sqlite3_stmt* m_remove = nullptr;
    sqlite3_stmt* m_get = nullptr;
    sqlite3_stmt* m_update = nullptr;
    bool m_read_only = false;
};

}  // namespace velk
