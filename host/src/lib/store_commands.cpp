#include "lib/store_commands.hpp"

#include "lib/backup_commands.hpp"
#include "lib/text_utils.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cctype>

namespace velk {

namespace {

// SQLite binds a null pointer as NULL, not as an empty text.
const char* text_ptr(std::string_view s) { return s.data() ? s.data() : ""; }

bool key_allowed(std::string_view key) { return key.starts_with(k_store_key_prefix); }

std::string refused_key(std::string_view key) {
    return "clave no permitida: \"" + std::string(key) + "\" (las claves empiezan por \"" +
           std::string(k_store_key_prefix) + "\")";
}

// Resets a statement whatever way the caller leaves.
class statement_use {
public:
    explicit statement_use(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    statement_use(const statement_use&) = delete;
    statement_use& operator=(const statement_use&) = delete;
    ~statement_use() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

private:
    sqlite3_stmt* m_stmt;
};

}  // namespace

store_commands::~store_commands() { close(); }

void store_commands::close() {
    sqlite3_finalize(m_load);
    sqlite3_finalize(m_set);
    sqlite3_finalize(m_remove);
    m_load = m_set = m_remove = nullptr;
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
}

namespace {

// A file path as the path part of an SQLite URI: everything but plain characters escaped.
std::string uri_path(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            out.push_back(ch);
        } else {
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

}  // namespace

std::string store_commands::open_database(const std::string& name, int flags, bool set_up) {
    if (sqlite3_open_v2(name.c_str(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        std::string err = m_db ? sqlite3_errmsg(m_db) : "no se pudo abrir el almacén";
        close();
        return err;
    }
    sqlite3_busy_timeout(m_db, 5000);
    // The table keeps its rowid so that loading in rowid order gives the keys in the order they
    // were first written; an update in place keeps a key's position.
    const char* setup =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=FULL;"
        "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);";
    char* errmsg = nullptr;
    if (set_up && sqlite3_exec(m_db, setup, nullptr, nullptr, &errmsg) != SQLITE_OK) {
        std::string err = errmsg ? errmsg : sqlite3_errmsg(m_db);
        sqlite3_free(errmsg);
        close();
        return err;
    }
    const auto prepare = [&](const char* sql, sqlite3_stmt** out) {
        return sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr) == SQLITE_OK;
    };
    if (!prepare("SELECT key, value FROM kv ORDER BY rowid", &m_load) ||
        !prepare("INSERT INTO kv (key, value) VALUES (?1, ?2) "
                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 &m_set) ||
        !prepare("DELETE FROM kv WHERE key = ?1", &m_remove)) {
        std::string err = sqlite3_errmsg(m_db);
        close();
        return err;
    }
    return {};
}

std::string store_commands::open(access need) {
    if (m_db && !(need == access::write && m_read_only)) return {};
    close();
    const auto base = m_folders.roaming_data_dir();
    if (!base) return std::string(k_unknown_path);
    const auto dir = *base / m_app_id;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return os_error_text(ec);

    const auto file = (dir / "velk.sqlite").string();
    auto err = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true);
    m_read_only = false;
    if (err.empty() || need == access::write || !std::filesystem::exists(file, ec)) return err;

    // A data folder that cannot be written (a read-only mount, say) still shows what it holds;
    // each write then tries the read-write open again and answers its error. Without a log
    // left by an unfinished session the file is the whole truth and is read as immutable, since
    // WAL mode otherwise needs to create its side files; with one, the log is read too.
    const bool log_left = std::filesystem::exists(file + "-wal", ec);
    const auto uri = "file:" + uri_path(file) + (log_left ? "?mode=ro" : "?mode=ro&immutable=1");
    if (!open_database(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, false).empty()) return err;
    m_read_only = true;
    return {};
}

command_result store_commands::load() {
    if (auto err = open(access::read); !err.empty()) return command_result::failure(err);
    statement_use use(m_load);
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    int rc;
    while ((rc = sqlite3_step(m_load)) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(m_load, 0));
        const int key_len = sqlite3_column_bytes(m_load, 0);
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(m_load, 1));
        const int value_len = sqlite3_column_bytes(m_load, 1);
        map[std::string(key ? key : "", key_len)] = std::string(value ? value : "", value_len);
    }
    if (rc != SQLITE_DONE) return command_result::failure(sqlite3_errmsg(m_db));
    return command_result::success(map.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

command_result store_commands::set(std::string_view key, std::string_view value) {
    if (!key_allowed(key)) return command_result::failure(refused_key(key));
    if (auto err = open(access::write); !err.empty()) return command_result::failure(err);
    statement_use use(m_set);
    sqlite3_bind_text64(m_set, 1, text_ptr(key), key.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(m_set, 2, text_ptr(value), value.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(m_set) != SQLITE_DONE) return command_result::failure(sqlite3_errmsg(m_db));
    return command_result::success("null");
}

command_result store_commands::remove(std::string_view key) {
    if (!key_allowed(key)) return command_result::failure(refused_key(key));
    if (auto err = open(access::write); !err.empty()) return command_result::failure(err);
    statement_use use(m_remove);
    sqlite3_bind_text64(m_remove, 1, text_ptr(key), key.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(m_remove) != SQLITE_DONE) return command_result::failure(sqlite3_errmsg(m_db));
    return command_result::success("null");
}

}  // namespace velk
