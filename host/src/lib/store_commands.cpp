/*
 * Reads and changes a key-value table in one SQLite file and answers each command with JSON text
 * or an error. Arguments are checked first; then open() keeps the current connection or makes a
 * new one together with its five prepared statements. Those statements are members shared by the
 * commands, so each use sits under a guard that resets them. Writes need a read-write connection,
 * while reads can fall back to a read-only one. splice() reads and then updates, so it runs both
 * statements inside one explicit transaction.
 */
#include "lib/store_commands.hpp"

#include "lib/backup_commands.hpp"
#include "lib/text_utils.hpp"
#include "lib/utf8_paths.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <optional>

namespace velk {

namespace {

// SQLite binds a null pointer as NULL, not as an empty text.
const char* text_ptr(std::string_view s) { return s.data() ? s.data() : ""; }

// Tests the prefix only: the bare prefix passes and an empty key is refused. The write commands
// ask this before open(), so a refused key creates neither folder nor file.
bool key_allowed(std::string_view key) { return key.starts_with(k_store_key_prefix); }

std::string refused_key(std::string_view key) {
    return "clave no permitida: \"" + std::string(key) + "\" (las claves empiezan por \"" +
           std::string(k_store_key_prefix) + "\")";
}

// A plain non-negative decimal (digits only, no sign, no space) that fits a size.
std::optional<std::size_t> plain_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Leading zeros are accepted ("007" gives 7). A number too large for size_t comes back as an
    // error code instead of wrapping, and is refused just as "", "+5" and "1 " are.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// Whether byte `at` of a UTF-8 text starts a character (or is its end).
bool on_char_boundary(std::string_view text, std::size_t at) {
    // UTF-8 continuation bytes look like 10xxxxxx, so keeping the top two bits gives 0x80 for them
    // alone. In "ñ" (C3 B1) offset 0 is a boundary, offset 1 is not, and offset 2 is the end,
    // accepted without reading a byte.
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Ends an explicit transaction, rolling it back unless it was committed.
class transaction {
public:
    explicit transaction(sqlite3* db) : m_db(db) {}
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;
    ~transaction() {
        // Covers each early return after begin(), so the error paths need no rollback of their
        // own. When BEGIN failed or COMMIT succeeded, m_open is false and nothing is sent.
        if (m_open) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // IMMEDIATE takes the write lock at once, so no other connection can change the text between
    // the read and the update computed from it.
    bool begin() { return m_open = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool commit() {
        // A failed COMMIT leaves m_open set, so the destructor still rolls back.
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        m_open = false;
        return true;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

// Resets a statement whatever way the caller leaves.
class statement_use {
public:
    explicit statement_use(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    statement_use(const statement_use&) = delete;
    statement_use& operator=(const statement_use&) = delete;
    ~statement_use() {
        // A SELECT left standing on a row would keep its read transaction open, and the next user
        // of the shared statement would continue from that row.
        sqlite3_reset(m_stmt);
        // Texts are bound with SQLITE_STATIC, so SQLite holds pointers into the caller's memory,
        // and a reset alone would keep them past the call.
        sqlite3_clear_bindings(m_stmt);
    }

private:
    sqlite3_stmt* m_stmt;
};

}  // namespace

store_commands::~store_commands() { close(); }

void store_commands::close() {
    // sqlite3_finalize accepts null, so this also works when open_database() stopped partway
    // through preparing.
    sqlite3_finalize(m_load);
    sqlite3_finalize(m_set);
    sqlite3_finalize(m_remove);
    sqlite3_finalize(m_get);
    sqlite3_finalize(m_update);
    // Clearing the pointers lets close() run again without effect; open() takes a null m_db to
    // mean there is no connection.
    m_load = m_set = m_remove = m_get = m_update = nullptr;
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
}

namespace {

// A file path as the path part of an SQLite URI: everything but plain characters escaped.
std::string uri_path(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        // The unsigned value is needed twice: isalnum is undefined for negative values other than
        // EOF, and the shift below must give an index from 0 to 15.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            out.push_back(ch);
        } else {
            // High four bits first: a space (0x20) becomes "%20". A raw '?' or '#' would end the
            // path part of the URI, and a raw '%' would start an escape.
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

}  // namespace

// Leaves either a connection with all five statements ready or, after closing what was begun, a
// null m_db and an error text. open() relies on this when it keeps a connection just because m_db
// is set.
std::string store_commands::open_database(const std::string& name, int flags, bool set_up) {
    if (sqlite3_open_v2(name.c_str(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails, and the message belongs to it, so
        // the text is copied before close(). The handle is null when it could not be allocated.
        std::string err = m_db ? sqlite3_errmsg(m_db) : "no se pudo abrir el almacén";
        close();
        return err;
    }
    // Waits up to 5 seconds for another connection's lock before answering busy. It is set before
    // the setup script, which may need a lock itself.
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
        // sqlite3_exec allocates this message, so it is released here once copied.
        sqlite3_free(errmsg);
        close();
        return err;
    }
    const auto prepare = [&](const char* sql, sqlite3_stmt** out) {
        return sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr) == SQLITE_OK;
    };
    // Preparing fails if the table does not exist, so this follows the setup. A read-only
    // connection prepares the writing statements too, but the write commands ask for write access
    // and so never step them there.
    if (!prepare("SELECT key, value FROM kv ORDER BY rowid", &m_load) ||
        !prepare("INSERT INTO kv (key, value) VALUES (?1, ?2) "
                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 &m_set) ||
        !prepare("DELETE FROM kv WHERE key = ?1", &m_remove) ||
        !prepare("SELECT value FROM kv WHERE key = ?1", &m_get) ||
        !prepare("UPDATE kv SET value = ?2 WHERE key = ?1", &m_update)) {
        std::string err = sqlite3_errmsg(m_db);
        close();
        return err;
    }
    return {};
}

std::string store_commands::open(access need) {
    // A connection is reused except when a write finds a read-only one; that one is closed and the
    // read-write open is tried again.
    if (m_db && !(need == access::write && m_read_only)) return {};
    close();
    const auto base = m_folders.roaming_data_dir();
    if (!base) return std::string(k_unknown_path);
    const auto dir = *base / path_from_utf8(m_app_id);
    std::error_code ec;
    // A folder that already exists is not an error here, so one that cannot be written still
    // reaches the read-only attempt below.
    std::filesystem::create_directories(dir, ec);
    if (ec) return os_error_text(ec);

    const auto file_path = dir / "velk.sqlite";
    // SQLite takes UTF-8 names on every system (it widens them itself on Windows).
    const auto utf8_file = path_to_utf8(file_path);
    if (!utf8_file) return "la ruta del almacén no es Unicode válido";
    const auto& file = *utf8_file;
    auto err = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true);
    m_read_only = false;
    // With no file there is nothing to read, so the read-write error stands.
    if (err.empty() || need == access::write || !std::filesystem::exists(file_path, ec)) return err;

    // A data folder that cannot be written (a read-only mount, say) still shows what it holds;
    // each write then tries the read-write open again and answers its error. Without a log
    // left by an unfinished session the file is the whole truth and is read as immutable, since
    // WAL mode otherwise needs to create its side files; with one, the log is read too.
    const bool log_left = std::filesystem::exists(path_from_utf8(file + "-wal"), ec);
    const auto uri = "file:" + uri_path(file) + (log_left ? "?mode=ro" : "?mode=ro&immutable=1");
    // If this attempt fails too, the answer is the first error, from the read-write open.
    if (!open_database(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, false).empty()) return err;
    m_read_only = true;
    return {};
}

command_result store_commands::load() {
    if (auto err = open(access::read); !err.empty()) return command_result::failure(err);
    // Taken after open(), which may have replaced m_load.
    statement_use use(m_load);
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    int rc;
    while ((rc = sqlite3_step(m_load)) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(m_load, 0));
        const int key_len = sqlite3_column_bytes(m_load, 0);
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(m_load, 1));
        const int value_len = sqlite3_column_bytes(m_load, 1);
        // The byte count is passed along, so a text with zero bytes inside is kept whole.
        map[std::string(key ? key : "", key_len)] = std::string(value ? value : "", value_len);
    }
    // The loop also ends on an error; without this check a partly read map would pass for the
    // whole store.
    if (rc != SQLITE_DONE) return command_result::failure(sqlite3_errmsg(m_db));
    // Bytes that are not valid UTF-8 become U+FFFD; the default handler would throw instead.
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
    // Deleting an absent key also ends in SQLITE_DONE, so it succeeds. A key removed and set again
    // gets a new row, loaded after the others.
    if (sqlite3_step(m_remove) != SQLITE_DONE) return command_result::failure(sqlite3_errmsg(m_db));
    return command_result::success("null");
}

command_result store_commands::splice(std::string_view key, std::string_view at_text,
                                      std::string_view remove_text, std::string_view insert) {
    if (!key_allowed(key)) return command_result::failure(refused_key(key));
    const auto at = plain_decimal(at_text);
    const auto removed = plain_decimal(remove_text);
    if (!at || !removed) {
        return command_result::failure("posicion invalida en store_splice: \"" + std::string(at_text) +
                                       "\", \"" + std::string(remove_text) + "\"");
    }
    if (auto err = open(access::write); !err.empty()) return command_result::failure(err);

    // Declared before the statement guards, so on an early return the statement is reset first and
    // the rollback follows.
    transaction tx(m_db);
    if (!tx.begin()) return command_result::failure(sqlite3_errmsg(m_db));
    std::string updated;
    {
        statement_use use(m_get);
        sqlite3_bind_text64(m_get, 1, text_ptr(key), key.size(), SQLITE_STATIC, SQLITE_UTF8);
        const int rc = sqlite3_step(m_get);
        if (rc == SQLITE_DONE) return command_result::failure("clave no guardada: \"" + std::string(key) + "\"");
        if (rc != SQLITE_ROW) return command_result::failure(sqlite3_errmsg(m_db));
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_get, 0));
        // A view into SQLite's own memory, valid until m_get is reset; the new text must therefore
        // be built inside this block.
        const std::string_view old(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(m_get, 0)));
        // Subtracting after the first test avoids a sum that could wrap. With 4 bytes and at = 1,
        // removing 3 passes and removing 4 is refused.
        if (*at > old.size() || *removed > old.size() - *at) {
            return command_result::failure("rango fuera del texto en store_splice: " + std::to_string(*at) +
                                           "+" + std::to_string(*removed) + " de " +
                                           std::to_string(old.size()) + " bytes");
        }
        if (!on_char_boundary(old, *at) || !on_char_boundary(old, *at + *removed)) {
            return command_result::failure("corte dentro de un caracter en store_splice");
        }
        updated.reserve(old.size() - *removed + insert.size());
        // For "añb" (61 C3 B1 62), at 1, remove 2 and insert "n" keep "a", add "n" and append from
        // byte 3, giving "anb".
        updated.append(old.substr(0, *at)).append(insert).append(old.substr(*at + *removed));
    }
    {
        statement_use use(m_update);
        sqlite3_bind_text64(m_update, 1, text_ptr(key), key.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_text64(m_update, 2, text_ptr(updated), updated.size(), SQLITE_STATIC, SQLITE_UTF8);
        if (sqlite3_step(m_update) != SQLITE_DONE) return command_result::failure(sqlite3_errmsg(m_db));
    }
    if (!tx.commit()) return command_result::failure(sqlite3_errmsg(m_db));
    return command_result::success("null");
}

command_result store_commands::snapshot_members(std::string_view extra_text, std::string& out) {
    nlohmann::ordered_json extra;
    try {
        extra = nlohmann::ordered_json::parse(extra_text);
    } catch (const std::exception& e) {
        return command_result::failure(std::string("\"extra\" invalido: ") + e.what());
    }
    if (!extra.is_object()) return command_result::failure("\"extra\" invalido: no es un objeto");
    // All of extra is checked before the store is opened or anything is added to out.
    for (const auto& [key, value] : extra.items()) {
        if (!key_allowed(key)) return command_result::failure(refused_key(key));
        if (!value.is_string()) return command_result::failure("\"extra\" invalido: \"" + key + "\" no es un texto");
    }
    if (auto err = open(access::read); !err.empty()) return command_result::failure(err);

    bool first = true;
    // Appends to out without clearing it, and puts a comma before each member but the first of
    // this call. An error later in the walk leaves the members already written in out.
    const auto member = [&](std::string_view key, std::string_view text) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_json_string(out, text);
    };
    statement_use use(m_load);
    int rc;
    while ((rc = sqlite3_step(m_load)) == SQLITE_ROW) {
        const auto* key_data = reinterpret_cast<const char*>(sqlite3_column_text(m_load, 0));
        const std::string_view key(key_data ? key_data : "", static_cast<std::size_t>(sqlite3_column_bytes(m_load, 0)));
        if (!key_allowed(key)) continue;
        // Only valid UTF-8 can be written the way the document would write it.
        if (!is_valid_utf8(key)) return command_result::failure("clave guardada no es UTF-8 valido");
        // A replaced key keeps its stored position, and its stored text is not read or checked.
        // Erasing it leaves in extra only the keys the store lacks: stored raruzu_a, raruzu_b with
        // extra raruzu_b, raruzu_c gives a, b (from extra), c.
        if (const auto it = extra.find(key); it != extra.end()) {
            member(key, it->get_ref<const std::string&>());
            extra.erase(it);
            continue;
        }
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_load, 1));
        const std::string_view text(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(m_load, 1)));
        if (!is_valid_utf8(text)) return command_result::failure("texto guardado no es UTF-8 valido: " + std::string(key));
        member(key, text);
    }
    if (rc != SQLITE_DONE) return command_result::failure(sqlite3_errmsg(m_db));
    for (const auto& [key, value] : extra.items()) member(key, value.get_ref<const std::string&>());
    return command_result::success("null");
}

}  // namespace velk
