#include "lib/store_db.hpp"

#include "lib/backup_commands.hpp"
#include "lib/data_layout.hpp"
#include "lib/json_text.hpp"
#include "lib/text_utils.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

namespace velk {

namespace {

using json = nlohmann::json;

// Positions leave room between neighbours, so a record put between two others rarely moves
// anything; a list that runs out of room there is renumbered once.
constexpr std::int64_t k_gap = std::int64_t{1} << 20;
// Pieces handed to a sink at once while a file is built.
constexpr std::size_t k_sink_chunk = 1 << 20;

constexpr std::array<std::string_view, 6> k_list_keys = {
    "raruzu_productos", "raruzu_ventas", "raruzu_gastos", "raruzu_gastosfijos", "raruzu_devoluciones", "raruzu_cierres"};

bool key_allowed(std::string_view key) { return key.starts_with(k_store_key_prefix); }

std::string refused_key(std::string_view key) {
    return "clave no permitida: \"" + std::string(key) + "\" (las claves empiezan por \"" +
           std::string(k_store_key_prefix) + "\")";
}

// SQLite binds a null pointer as NULL, not as an empty text.
const char* text_ptr(std::string_view s) { return s.data() ? s.data() : ""; }

void bind_text(sqlite3_stmt* st, int i, std::string_view s) {
    sqlite3_bind_text64(st, i, text_ptr(s), s.size(), SQLITE_STATIC, SQLITE_UTF8);
}

std::string_view column_text(sqlite3_stmt* st, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))};
}

// Resets a statement whatever way the caller leaves.
class statement_use {
public:
    explicit statement_use(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    statement_use(const statement_use&) = delete;
    statement_use& operator=(const statement_use&) = delete;
    ~statement_use() {
        if (!m_stmt) return;
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

private:
    sqlite3_stmt* m_stmt;
};

// Ends an explicit transaction, rolling it back unless it was committed.
class transaction {
public:
    transaction(sqlite3* db, const char* begin) : m_db(db) {
        m_open = sqlite3_exec(m_db, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;
    ~transaction() {
        if (m_open) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool open() const { return m_open; }
    bool commit() {
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        m_open = false;
        return true;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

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

// The path as SQLite wants it: UTF-8.
std::string utf8_path(const std::filesystem::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// Gathers small pieces and hands them to the sink in large ones.
class buffered_sink {
public:
    explicit buffered_sink(const text_sink& sink) : m_sink(sink) { m_buffer.reserve(k_sink_chunk + 4096); }
    std::string& buffer() { return m_buffer; }
    std::error_code maybe_flush() { return m_buffer.size() >= k_sink_chunk ? flush() : std::error_code{}; }
    std::error_code flush() {
        if (m_buffer.empty()) return {};
        auto ec = m_sink(m_buffer);
        m_buffer.clear();
        return ec;
    }

private:
    const text_sink& m_sink;
    std::string m_buffer;
};

std::optional<double> hint_of(const json& h) {
    if (h.is_number()) {
        const double d = h.get<double>();
        if (std::isfinite(d)) return d;
    }
    return std::nullopt;
}

// The record texts and hints of a write op, each text checked to be one JSON value.
std::string op_rows(const json& op, std::vector<std::string_view>& texts, std::vector<std::optional<double>>& hints) {
    const auto rows = op.find("rows");
    if (rows == op.end() || !rows->is_array()) return "\"rows\" falta o no es una lista";
    texts.reserve(rows->size());
    for (const auto& r : *rows) {
        if (!r.is_string()) return "un registro no es un texto";
        const auto& t = r.get_ref<const std::string&>();
        if (!json_text::is_valid(t)) return "un registro no es JSON valido";
        texts.emplace_back(t);
    }
    hints.assign(texts.size(), std::nullopt);
    if (const auto h = op.find("hints"); h != op.end() && h->is_array()) {
        for (std::size_t i = 0; i < texts.size() && i < h->size(); ++i) hints[i] = hint_of((*h)[i]);
    }
    return {};
}

std::optional<std::uint64_t> op_index(const json& op, const char* name) {
    const auto it = op.find(name);
    if (it == op.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

}  // namespace

bool is_list_key(std::string_view key) {
    for (const auto k : k_list_keys) if (k == key) return true;
    return false;
}

store_db::~store_db() { close(); }

void store_db::close() {
    for (auto& [sql, st] : m_statements) sqlite3_finalize(st);
    m_statements.clear();
    m_counts.clear();
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
}

sqlite3_stmt* store_db::prepare(const char* sql) {
    if (const auto it = m_statements.find(sql); it != m_statements.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) return nullptr;
    m_statements.emplace(sql, st);
    return st;
}

std::string store_db::error_text() { return m_db ? sqlite3_errmsg(m_db) : "almacén cerrado"; }

std::string store_db::open_database(const std::string& name, int flags, bool set_up) {
    if (sqlite3_open_v2(name.c_str(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        std::string err = m_db ? sqlite3_errmsg(m_db) : "no se pudo abrir el almacén";
        close();
        return err;
    }
    sqlite3_busy_timeout(m_db, 5000);
    if (!set_up) return {};
    // The store and its log hold every sale and the PIN's hash: the user's eyes only. SQLite
    // gives the log the database file's mode.
    make_private_file(m_file);
    char* errmsg = nullptr;
    if (sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, &errmsg) != SQLITE_OK) {
        std::string err = errmsg ? errmsg : error_text();
        sqlite3_free(errmsg);
        close();
        return err;
    }
    for (const char* side : {"-wal", "-shm"}) {
        auto p = m_file;
        p += side;
        make_private_file(p);
    }
    if (auto err = migrate(); !err.empty()) {
        close();
        return err;
    }
    return {};
}

// Brings any store to the current shape inside one transaction, so a crash half-way leaves the
// old store as it was. The first shape kept every key as one text; lists become rows.
std::string store_db::migrate() {
    transaction tx(m_db, "BEGIN IMMEDIATE");
    if (!tx.open()) return error_text();
    int version = 0;
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &st, nullptr);
        if (st && sqlite3_step(st) == SQLITE_ROW) version = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    if (version >= 2) return {};
    bool old_kv = false;
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='kv'", -1, &st, nullptr);
        old_kv = st && sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
    }
    const char* schema =
        "CREATE TABLE kv2 (key TEXT PRIMARY KEY NOT NULL, value TEXT, list INTEGER NOT NULL DEFAULT 0,"
        " ver INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE records (key TEXT NOT NULL, pos INTEGER NOT NULL, hint REAL, text TEXT NOT NULL);"
        "CREATE UNIQUE INDEX records_order ON records(key, pos);"
        "CREATE INDEX records_hint ON records(key, hint);"
        "CREATE TABLE aside (key TEXT NOT NULL, text TEXT NOT NULL, ts INTEGER NOT NULL);"
        "CREATE TABLE copies (name TEXT PRIMARY KEY NOT NULL, seq INTEGER NOT NULL);"
        "CREATE TABLE meta (name TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL);"
        "INSERT INTO meta (name, value) VALUES ('generation', 1);";
    if (sqlite3_exec(m_db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return error_text();
    // Old rows keep their rowids, so the keys keep their order.
    if (old_kv && sqlite3_exec(m_db,
                               "INSERT INTO kv2 (rowid, key, value, list, ver) SELECT rowid, key, value, 0, 1 FROM kv;"
                               "DROP TABLE kv;",
                               nullptr, nullptr, nullptr) != SQLITE_OK) {
        return error_text();
    }
    if (sqlite3_exec(m_db, "ALTER TABLE kv2 RENAME TO kv", nullptr, nullptr, nullptr) != SQLITE_OK) return error_text();
    m_statements.clear();  // none prepared yet; kept for clarity
    for (const auto key : k_list_keys) {
        sqlite3_stmt* get = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT value FROM kv WHERE key = ?1", -1, &get, nullptr);
        bind_text(get, 1, key);
        std::string text;
        const bool found = sqlite3_step(get) == SQLITE_ROW && sqlite3_column_type(get, 0) == SQLITE_TEXT;
        if (found) text = column_text(get, 0);
        sqlite3_finalize(get);
        if (!found) continue;
        // A text that is not a list stays a text: the page shows it as damaged instead of
        // losing it.
        const auto items = json_text::split_list(text);
        if (!items) continue;
        if (auto err = replace_list(key, *items, std::vector<std::optional<double>>(items->size())); !err.empty()) {
            return err;
        }
        sqlite3_stmt* mark = nullptr;
        sqlite3_prepare_v2(m_db, "UPDATE kv SET value = NULL, list = 1 WHERE key = ?1", -1, &mark, nullptr);
        bind_text(mark, 1, key);
        const int rc = sqlite3_step(mark);
        sqlite3_finalize(mark);
        if (rc != SQLITE_DONE) return error_text();
    }
    for (auto& [sql, st] : m_statements) sqlite3_finalize(st);
    m_statements.clear();
    m_counts.clear();
    if (sqlite3_exec(m_db, "PRAGMA user_version = 2", nullptr, nullptr, nullptr) != SQLITE_OK) return error_text();
    if (!tx.commit()) return error_text();
    return {};
}

std::string store_db::open(access need) {
    if (m_db && !(need == access::write && m_read_only)) return {};
    close();
    m_read_only = false;
    m_v1 = false;
    if (const auto ec = data_layout::make_private_folder(m_file.parent_path())) return os_error_text(ec);

    const auto file = utf8_path(m_file);
    auto err = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true);
    std::error_code ec;
    if (err.empty() || need == access::write || !std::filesystem::exists(m_file, ec)) return err;

    // A data folder that cannot be written (a read-only mount, say) still shows what it holds;
    // each write then tries the read-write open again and answers its error. Without a log
    // left by an unfinished session the file is the whole truth and is read as immutable, since
    // WAL mode otherwise needs to create its side files; with one, the log is read too.
    auto wal = m_file;
    wal += "-wal";
    const bool log_left = std::filesystem::exists(wal, ec);
    const auto uri = "file:" + uri_path(file) + (log_left ? "?mode=ro" : "?mode=ro&immutable=1");
    if (!open_database(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, false).empty()) return err;
    m_read_only = true;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &st, nullptr);
    m_v1 = !(st && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) >= 2);
    sqlite3_finalize(st);
    return {};
}

std::optional<std::uint64_t> store_db::stored_bytes() {
    std::int64_t n[2] = {0, 0};
    const char* pragmas[2] = {"PRAGMA page_count", "PRAGMA page_size"};
    for (int i = 0; i < 2; ++i) {
        sqlite3_stmt* st = prepare(pragmas[i]);
        if (!st) return std::nullopt;
        statement_use use(st);
        if (sqlite3_step(st) != SQLITE_ROW) return std::nullopt;
        n[i] = sqlite3_column_int64(st, 0);
    }
    if (n[0] <= 0 || n[1] <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(n[0]) * static_cast<std::uint64_t>(n[1]);
}

std::optional<store_db::key_state> store_db::key_info(std::string_view key, std::string& error) {
    sqlite3_stmt* st = prepare("SELECT list, ver FROM kv WHERE key = ?1");
    if (!st) { error = error_text(); return std::nullopt; }
    statement_use use(st);
    bind_text(st, 1, key);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return key_state{};
    if (rc != SQLITE_ROW) { error = error_text(); return std::nullopt; }
    return key_state{true, sqlite3_column_int(st, 0) != 0, sqlite3_column_int64(st, 1)};
}

std::int64_t store_db::next_version() {
    sqlite3_stmt* st = prepare("UPDATE meta SET value = value + 1 WHERE name = 'generation' RETURNING value");
    if (!st) return -1;
    statement_use use(st);
    if (sqlite3_step(st) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(st, 0);
}

std::string store_db::touch(std::string_view key, bool list, std::map<std::string, std::int64_t>& versions) {
    const auto ver = next_version();
    if (ver < 0) return error_text();
    sqlite3_stmt* st = prepare(
        "INSERT INTO kv (key, value, list, ver) VALUES (?1, NULL, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET list = excluded.list, ver = excluded.ver");
    if (!st) return error_text();
    statement_use use(st);
    bind_text(st, 1, key);
    sqlite3_bind_int(st, 2, list ? 1 : 0);
    sqlite3_bind_int64(st, 3, ver);
    if (sqlite3_step(st) != SQLITE_DONE) return error_text();
    versions[std::string(key)] = ver;
    return {};
}

std::optional<std::uint64_t> store_db::count_rows(std::string_view key, std::string& error) {
    if (const auto it = m_counts.find(key); it != m_counts.end()) return it->second;
    sqlite3_stmt* st = prepare("SELECT count(*) FROM records WHERE key = ?1");
    if (!st) { error = error_text(); return std::nullopt; }
    statement_use use(st);
    bind_text(st, 1, key);
    if (sqlite3_step(st) != SQLITE_ROW) { error = error_text(); return std::nullopt; }
    const auto n = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    m_counts.emplace(std::string(key), n);
    return n;
}

std::optional<std::int64_t> store_db::pos_at(std::string_view key, std::uint64_t index, std::string& error) {
    sqlite3_stmt* st = prepare("SELECT pos FROM records WHERE key = ?1 ORDER BY pos LIMIT 1 OFFSET ?2");
    if (!st) { error = error_text(); return std::nullopt; }
    statement_use use(st);
    bind_text(st, 1, key);
    sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(index));
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
        error = rc == SQLITE_DONE ? "posicion fuera de la lista" : error_text();
        return std::nullopt;
    }
    return sqlite3_column_int64(st, 0);
}

std::string store_db::renumber(std::string_view key) {
    // Two passes so no two rows ever share a position on the way: first to negative places,
    // then to the final ones.
    std::vector<sqlite3_int64> ids;
    {
        sqlite3_stmt* st = prepare("SELECT rowid FROM records WHERE key = ?1 ORDER BY pos");
        if (!st) return error_text();
        statement_use use(st);
        bind_text(st, 1, key);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
        if (rc != SQLITE_DONE) return error_text();
    }
    sqlite3_stmt* up = prepare("UPDATE records SET pos = ?2 WHERE rowid = ?1");
    if (!up) return error_text();
    for (const int sign : {-1, 1}) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            statement_use use(up);
            sqlite3_bind_int64(up, 1, ids[i]);
            sqlite3_bind_int64(up, 2, sign * static_cast<std::int64_t>(i + 1) * k_gap);
            if (sqlite3_step(up) != SQLITE_DONE) return error_text();
        }
    }
    return {};
}

std::string store_db::insert_rows(std::string_view key, std::optional<std::int64_t> after,
                                  std::optional<std::int64_t> before, const std::vector<std::string_view>& texts,
                                  const std::vector<std::optional<double>>& hints) {
    if (texts.empty()) return {};
    const auto k = static_cast<std::int64_t>(texts.size());
    std::int64_t first = 0;
    std::int64_t step = k_gap;
    if (after && before) {
        step = (*before - *after) / (k + 1);
        first = *after + step;
    } else if (before) {
        first = *before - k * k_gap;
    } else if (after) {
        first = *after + k_gap;
    }
    sqlite3_stmt* st = prepare("INSERT INTO records (key, pos, hint, text) VALUES (?1, ?2, ?3, ?4)");
    if (!st) return error_text();
    for (std::size_t j = 0; j < texts.size(); ++j) {
        statement_use use(st);
        bind_text(st, 1, key);
        sqlite3_bind_int64(st, 2, first + static_cast<std::int64_t>(j) * step);
        if (hints[j]) sqlite3_bind_double(st, 3, *hints[j]);
        else sqlite3_bind_null(st, 3);
        bind_text(st, 4, texts[j]);
        if (sqlite3_step(st) != SQLITE_DONE) return error_text();
    }
    if (const auto it = m_counts.find(key); it != m_counts.end()) it->second += texts.size();
    return {};
}

std::string store_db::replace_list(std::string_view key, const std::vector<std::string_view>& texts,
                                   const std::vector<std::optional<double>>& hints) {
    sqlite3_stmt* del = prepare("DELETE FROM records WHERE key = ?1");
    if (!del) return error_text();
    {
        statement_use use(del);
        bind_text(del, 1, key);
        if (sqlite3_step(del) != SQLITE_DONE) return error_text();
    }
    m_counts[std::string(key)] = 0;
    return insert_rows(key, std::nullopt, std::nullopt, texts, hints);
}

std::string store_db::set_text(std::string_view key, std::string_view text) {
    sqlite3_stmt* st = prepare("UPDATE kv SET value = ?2, list = 0 WHERE key = ?1");
    if (!st) return error_text();
    statement_use use(st);
    bind_text(st, 1, key);
    bind_text(st, 2, text);
    if (sqlite3_step(st) != SQLITE_DONE) return error_text();
    sqlite3_stmt* del = prepare("DELETE FROM records WHERE key = ?1");
    if (!del) return error_text();
    statement_use use_del(del);
    bind_text(del, 1, key);
    if (sqlite3_step(del) != SQLITE_DONE) return error_text();
    m_counts.erase(std::string(key));
    return {};
}

std::string store_db::remove_key(std::string_view key) {
    for (const char* sql : {"DELETE FROM kv WHERE key = ?1", "DELETE FROM records WHERE key = ?1"}) {
        sqlite3_stmt* st = prepare(sql);
        if (!st) return error_text();
        statement_use use(st);
        bind_text(st, 1, key);
        if (sqlite3_step(st) != SQLITE_DONE) return error_text();
    }
    m_counts.erase(std::string(key));
    return {};
}

std::string store_db::apply(const json& op, std::map<std::string, std::int64_t>& versions) {
    if (!op.is_object()) return "operacion invalida";
    const auto kind_it = op.find("op");
    const auto key_it = op.find("key");
    if (kind_it == op.end() || !kind_it->is_string() || key_it == op.end() || !key_it->is_string()) {
        return "operacion invalida: faltan \"op\" o \"key\"";
    }
    const auto& kind = kind_it->get_ref<const std::string&>();
    const auto& key = key_it->get_ref<const std::string&>();
    if (!key_allowed(key)) return refused_key(key);

    if (kind == "del") {
        if (auto err = remove_key(key); !err.empty()) return err;
        versions[key] = 0;
        return {};
    }
    if (kind == "set") {
        const auto text = op.find("text");
        if (text == op.end() || !text->is_string()) return "\"text\" falta o no es un texto";
        const auto& t = text->get_ref<const std::string&>();
        // A list's text is kept as its records; one that is not a list stays a text (the page
        // shows it as damaged rather than lose it).
        if (is_list_key(key)) {
            if (const auto items = json_text::split_list(t)) {
                if (auto err = touch(key, true, versions); !err.empty()) return err;
                // Moments for the records, when the page sent one for each (an import): the
                // next start then loads only the recent ones.
                std::vector<std::optional<double>> hints(items->size());
                if (const auto h = op.find("hints"); h != op.end() && h->is_array() && h->size() == items->size()) {
                    for (std::size_t i = 0; i < hints.size(); ++i) hints[i] = hint_of((*h)[i]);
                }
                return replace_list(key, *items, hints);
            }
        }
        if (auto err = touch(key, false, versions); !err.empty()) return err;
        return set_text(key, t);
    }
    if (!is_list_key(key)) return "\"" + key + "\" no es una lista";
    std::vector<std::string_view> texts;
    std::vector<std::optional<double>> hints;
    if (kind == "rows") {
        if (auto err = op_rows(op, texts, hints); !err.empty()) return err;
        if (auto err = touch(key, true, versions); !err.empty()) return err;
        return replace_list(key, texts, hints);
    }

    // Changes measured against what the page read: refused when the key has moved on since.
    std::string error;
    const auto info = key_info(key, error);
    if (!info) return error;
    const auto base = op.find("base");
    if (base == op.end() || !base->is_number_integer() || base->get<std::int64_t>() != info->version ||
        (info->exists && !info->list)) {
        return "version: \"" + key + "\" cambio desde que se leyo";
    }
    const auto count = count_rows(key, error);
    if (!count) return error;

    if (kind == "hints") {
        // Moments for records stored before the store kept them (an older version's list):
        // they do not change what the list holds, so the version stays.
        const auto h = op.find("hints");
        if (h == op.end() || !h->is_array() || h->size() != *count) return "\"hints\" no cuadra con la lista";
        sqlite3_stmt* ids = prepare("SELECT rowid FROM records WHERE key = ?1 ORDER BY pos");
        sqlite3_stmt* up = prepare("UPDATE records SET hint = ?2 WHERE rowid = ?1");
        if (!ids || !up) return error_text();
        std::vector<sqlite3_int64> rowids;
        {
            statement_use use(ids);
            bind_text(ids, 1, key);
            while (sqlite3_step(ids) == SQLITE_ROW) rowids.push_back(sqlite3_column_int64(ids, 0));
        }
        for (std::size_t i = 0; i < rowids.size(); ++i) {
            statement_use use(up);
            sqlite3_bind_int64(up, 1, rowids[i]);
            if (const auto v = hint_of((*h)[i])) sqlite3_bind_double(up, 2, *v);
            else sqlite3_bind_null(up, 2);
            if (sqlite3_step(up) != SQLITE_DONE) return error_text();
        }
        versions[key] = info->version;
        return {};
    }

    if (auto err = op_rows(op, texts, hints); !err.empty()) return err;
    if (kind == "put") {
        // Records replaced in place: positions stay.
        const auto at = op.find("at");
        if (at == op.end() || !at->is_array() || at->size() != texts.size()) return "\"at\" no cuadra con \"rows\"";
        sqlite3_stmt* up = prepare("UPDATE records SET text = ?3, hint = ?4 WHERE key = ?1 AND pos = ?2");
        if (!up) return error_text();
        for (std::size_t j = 0; j < texts.size(); ++j) {
            if (!(*at)[j].is_number_unsigned() || (*at)[j].get<std::uint64_t>() >= *count) return "posicion fuera de la lista";
            const auto pos = pos_at(key, (*at)[j].get<std::uint64_t>(), error);
            if (!pos) return error;
            statement_use use(up);
            bind_text(up, 1, key);
            sqlite3_bind_int64(up, 2, *pos);
            bind_text(up, 3, texts[j]);
            if (hints[j]) sqlite3_bind_double(up, 4, *hints[j]);
            else sqlite3_bind_null(up, 4);
            if (sqlite3_step(up) != SQLITE_DONE) return error_text();
        }
        return touch(key, true, versions);
    }
    if (kind != "splice") return "operacion desconocida: " + kind;
    const auto at = op_index(op, "at");
    const auto remove = op_index(op, "remove");
    if (!at || !remove || *at > *count || *remove > *count - *at) return "rango fuera de la lista";
    if (*remove > 0) {
        const auto first = pos_at(key, *at, error);
        const auto last = first ? pos_at(key, *at + *remove - 1, error) : std::nullopt;
        if (!last) return error;
        sqlite3_stmt* del = prepare("DELETE FROM records WHERE key = ?1 AND pos BETWEEN ?2 AND ?3");
        if (!del) return error_text();
        statement_use use(del);
        bind_text(del, 1, key);
        sqlite3_bind_int64(del, 2, *first);
        sqlite3_bind_int64(del, 3, *last);
        if (sqlite3_step(del) != SQLITE_DONE) return error_text();
        m_counts[key] = *count - *remove;
    }
    const std::uint64_t left = *count - *remove;
    const auto neighbours = [&](std::optional<std::int64_t>& after, std::optional<std::int64_t>& before) {
        after.reset();
        before.reset();
        if (*at > 0 && !(after = pos_at(key, *at - 1, error))) return false;
        if (*at < left && !(before = pos_at(key, *at, error))) return false;
        return true;
    };
    std::optional<std::int64_t> after, before;
    if (!neighbours(after, before)) return error;
    if (after && before && *before - *after <= static_cast<std::int64_t>(texts.size())) {
        if (auto err = renumber(key); !err.empty()) return err;
        if (!neighbours(after, before)) return error;
    }
    if (auto err = insert_rows(key, after, before, texts, hints); !err.empty()) return err;
    return touch(key, true, versions);
}

command_result store_db::write(const json& ops) {
    if (!ops.is_array()) return command_result::failure("\"ops\" no es una lista");
    if (auto err = open(access::write); !err.empty()) return command_result::failure(err);
    std::map<std::string, std::int64_t> versions;
    {
        transaction tx(m_db, "BEGIN IMMEDIATE");
        if (!tx.open()) return command_result::failure(error_text());
        for (const auto& op : ops) {
            if (auto err = apply(op, versions); !err.empty()) {
                m_counts.clear();  // the rollback undoes what the cache counted
                return command_result::failure(err);
            }
        }
        if (!tx.commit()) {
            m_counts.clear();
            return command_result::failure(error_text());
        }
    }
    json answer = json::object();
    for (const auto& [k, v] : versions) answer[k] = v;
    return command_result::success(json{{"v", answer}}.dump());
}

command_result store_db::import_texts(const nlohmann::ordered_json& texts, const nlohmann::ordered_json& hints) {
    if (!texts.is_object()) return command_result::failure("\"textos\" no es un objeto");
    json ops = json::array();
    for (const auto& [key, value] : texts.items()) {
        if (!value.is_string()) return command_result::failure("\"" + key + "\" no es un texto");
        json op{{"op", "set"}, {"key", key}, {"text", value}};
        if (hints.is_object()) {
            if (const auto h = hints.find(key); h != hints.end() && h->is_array()) op["hints"] = *h;
        }
        ops.push_back(std::move(op));
    }
    auto r = write(ops);
    return r.ok() ? command_result::success("null") : r;
}

command_result store_db::set_aside(std::string_view key, std::int64_t now_ms) {
    if (!key_allowed(key)) return command_result::failure(refused_key(key));
    if (auto err = open(access::write); !err.empty()) return command_result::failure(err);
    transaction tx(m_db, "BEGIN IMMEDIATE");
    if (!tx.open()) return command_result::failure(error_text());
    std::string text;
    std::string error;
    const auto info = key_info(key, error);
    if (!info) return command_result::failure(error);
    if (!info->exists) return command_result::success("null");
    if (info->list) {
        if (auto err = append_list(key, list_form::compact, text); !err.empty()) return command_result::failure(err);
    } else {
        sqlite3_stmt* st = prepare("SELECT value FROM kv WHERE key = ?1");
        if (!st) return command_result::failure(error_text());
        statement_use use(st);
        bind_text(st, 1, key);
        if (sqlite3_step(st) == SQLITE_ROW) text = column_text(st, 0);
    }
    sqlite3_stmt* ins = prepare("INSERT INTO aside (key, text, ts) VALUES (?1, ?2, ?3)");
    if (!ins) return command_result::failure(error_text());
    {
        statement_use use(ins);
        bind_text(ins, 1, key);
        bind_text(ins, 2, text);
        sqlite3_bind_int64(ins, 3, now_ms);
        if (sqlite3_step(ins) != SQLITE_DONE) return command_result::failure(error_text());
    }
    if (auto err = remove_key(key); !err.empty()) return command_result::failure(err);
    if (!tx.commit()) {
        m_counts.clear();
        return command_result::failure(error_text());
    }
    return command_result::success("null");
}

std::string store_db::append_list(std::string_view key, list_form form, std::string& out,
                                  const std::function<std::error_code()>& flush, int indent, int depth) {
    sqlite3_stmt* st = prepare("SELECT text FROM records WHERE key = ?1 ORDER BY pos");
    if (!st) return error_text();
    statement_use use(st);
    bind_text(st, 1, key);
    out += form == list_form::escaped ? "\"[" : "[";
    bool first = true;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto row = column_text(st, 0);
        if (!first) out.push_back(',');
        first = false;
        switch (form) {
            case list_form::compact: out.append(row); break;
            case list_form::escaped: append_json_escaped(out, row); break;
            case list_form::laid_out:
                json_text::append_line(out, indent, depth + 1);
                json_text::append_indented(out, row, indent, depth + 1);
                break;
        }
        if (flush) {
            if (const auto ec = flush()) return os_error_text(ec);
        }
    }
    if (rc != SQLITE_DONE) return error_text();
    if (form == list_form::laid_out && !first) json_text::append_line(out, indent, depth);
    out += form == list_form::escaped ? "]\"" : "]";
    return {};
}

std::string store_db::each_key(const std::function<std::string(const stored_key&)>& visit) {
    sqlite3_stmt* keys = prepare(m_v1 ? "SELECT key, value, 0, 0 FROM kv ORDER BY rowid"
                                      : "SELECT key, value, list, ver FROM kv ORDER BY rowid");
    if (!keys) return error_text();
    statement_use use(keys);
    int rc;
    while ((rc = sqlite3_step(keys)) == SQLITE_ROW) {
        const stored_key k{column_text(keys, 0), column_text(keys, 1), sqlite3_column_int(keys, 2) != 0,
                           sqlite3_column_int64(keys, 3)};
        if (auto err = visit(k); !err.empty()) return err;
    }
    return rc == SQLITE_DONE ? std::string{} : error_text();
}

command_result store_db::load(const std::map<std::string, double>& partial) {
    if (auto err = open(access::read); !err.empty()) return command_result::failure(err);
    transaction tx(m_db, "BEGIN");
    std::string out;
    // Room for the whole store at once: the answer is built without moving megabytes again
    // each time it grows (only the part written is ever touched).
    if (const auto size = stored_bytes()) out.reserve(*size + 4096);
    out += R"({"claves":[)";
    bool first_key = true;
    const auto text_member = [&](std::string_view text) {
        if (is_valid_utf8(text)) {
            append_json_string(out, text);
        } else {
            out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
        }
    };
    auto err = each_key([&](const stored_key& k) -> std::string {
        if (!first_key) out.push_back(',');
        first_key = false;
        out += R"({"k":)";
        text_member(k.key);
        out += R"(,"v":)" + std::to_string(k.version);
        if (!k.list) {
            out += R"(,"t":)";
            text_member(k.text);
            out.push_back('}');
            return {};
        }
        // The front of a list up to its last recent record; a record without a moment counts
        // as recent, since nothing says it is not.
        std::optional<std::int64_t> cut;
        if (const auto p = partial.find(std::string(k.key)); p != partial.end()) {
            cut = std::numeric_limits<std::int64_t>::min();
            for (const char* sql : {"SELECT max(pos) FROM records WHERE key = ?1 AND hint >= ?2",
                                    "SELECT max(pos) FROM records WHERE key = ?1 AND hint IS NULL"}) {
                sqlite3_stmt* st = prepare(sql);
                if (!st) return error_text();
                statement_use u(st);
                bind_text(st, 1, k.key);
                sqlite3_bind_double(st, 2, p->second);
                if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
                    cut = std::max(*cut, static_cast<std::int64_t>(sqlite3_column_int64(st, 0)));
                }
            }
        }
        sqlite3_stmt* rows = prepare(cut ? "SELECT text FROM records WHERE key = ?1 AND pos <= ?2 ORDER BY pos"
                                         : "SELECT text FROM records WHERE key = ?1 ORDER BY pos");
        if (!rows) return error_text();
        out += R"(,"f":[)";
        std::uint64_t sent = 0;
        {
            statement_use u(rows);
            bind_text(rows, 1, k.key);
            if (cut) sqlite3_bind_int64(rows, 2, *cut);
            int r;
            while ((r = sqlite3_step(rows)) == SQLITE_ROW) {
                if (sent++) out.push_back(',');
                out += column_text(rows, 0);
            }
            if (r != SQLITE_DONE) return error_text();
        }
        std::string error;
        const auto total = count_rows(k.key, error);
        if (!total) return error;
        std::uint64_t unhinted = 0;
        if (sqlite3_stmt* st = prepare("SELECT count(*) FROM records WHERE key = ?1 AND hint IS NULL")) {
            statement_use u(st);
            bind_text(st, 1, k.key);
            if (sqlite3_step(st) == SQLITE_ROW) unhinted = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
        }
        out += "],\"r\":" + std::to_string(*total - sent) + ",\"h\":" + std::to_string(unhinted) + "}";
        return {};
    });
    m_counts.clear();  // counted inside a read that writes may follow
    if (!err.empty()) return command_result::failure(err);
    out += "]}";
    return command_result::success(std::move(out));
}

command_result store_db::rows(std::string_view key, std::uint64_t from, std::uint64_t count) {
    if (!key_allowed(key)) return command_result::failure(refused_key(key));
    if (auto err = open(access::read); !err.empty()) return command_result::failure(err);
    if (m_v1) return command_result::failure("\"" + std::string(key) + "\" no es una lista");
    transaction tx(m_db, "BEGIN");
    std::string error;
    const auto info = key_info(key, error);
    if (!info) return command_result::failure(error);
    if (!info->list) return command_result::failure("\"" + std::string(key) + "\" no es una lista");
    const auto total = count_rows(key, error);
    m_counts.clear();
    if (!total) return command_result::failure(error);
    std::string out = R"({"v":)" + std::to_string(info->version) + R"(,"f":[)";
    std::uint64_t sent = 0;
    if (from < *total) {
        sqlite3_stmt* st = prepare("SELECT text FROM records WHERE key = ?1 ORDER BY pos LIMIT ?3 OFFSET ?2");
        if (!st) return command_result::failure(error_text());
        statement_use use(st);
        bind_text(st, 1, key);
        sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(from));
        sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(std::min<std::uint64_t>(count, *total - from)));
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (sent++) out.push_back(',');
            out += column_text(st, 0);
        }
        if (rc != SQLITE_DONE) return command_result::failure(error_text());
    }
    const std::uint64_t after = from < *total ? *total - from - sent : 0;
    out += "],\"r\":" + std::to_string(after) + "}";
    return command_result::success(std::move(out));
}

command_result store_db::snapshot_members(const nlohmann::ordered_json& extra_in, const text_sink& sink) {
    if (!extra_in.is_object()) return command_result::failure("\"extra\" invalido: no es un objeto");
    for (const auto& [key, value] : extra_in.items()) {
        if (!key_allowed(key)) return command_result::failure(refused_key(key));
        if (!value.is_string()) return command_result::failure("\"extra\" invalido: \"" + key + "\" no es un texto");
    }
    auto extra = extra_in;
    if (auto err = open(access::read); !err.empty()) return command_result::failure(err);
    transaction tx(m_db, "BEGIN");
    buffered_sink out(sink);
    bool first = true;
    const auto open_member = [&](std::string_view key) {
        if (!first) out.buffer().push_back(',');
        first = false;
        append_json_string(out.buffer(), key);
        out.buffer().push_back(':');
    };
    auto err = each_key([&](const stored_key& k) -> std::string {
        if (!key_allowed(k.key)) return {};
        // Only valid UTF-8 can be written the way the document would write it.
        if (!is_valid_utf8(k.key)) return "clave guardada no es UTF-8 valido";
        open_member(k.key);
        if (const auto it = extra.find(std::string(k.key)); it != extra.end()) {
            append_json_string(out.buffer(), it->get_ref<const std::string&>());
            extra.erase(it);
        } else if (!k.list) {
            if (!is_valid_utf8(k.text)) return "texto guardado no es UTF-8 valido: " + std::string(k.key);
            append_json_string(out.buffer(), k.text);
        } else if (auto e = append_list(k.key, list_form::escaped, out.buffer(), [&] { return out.maybe_flush(); }); !e.empty()) {
            return e;
        }
        const auto ec = out.maybe_flush();
        return ec ? os_error_text(ec) : std::string{};
    });
    if (!err.empty()) return command_result::failure(err);
    for (const auto& [key, value] : extra.items()) {
        open_member(key);
        append_json_string(out.buffer(), value.get_ref<const std::string&>());
    }
    if (const auto ec = out.flush()) return command_result::failure(os_error_text(ec));
    return command_result::success("null");
}

command_result store_db::export_file(const export_layout& layout, const text_sink& sink) {
    if (!layout.head.is_object()) return command_result::failure("cabecera invalida");
    if (auto err = open(access::read); !err.empty()) return command_result::failure(err);
    transaction tx(m_db, "BEGIN");
    buffered_sink out(sink);
    auto& b = out.buffer();
    const int in = layout.indent;
    b.push_back('{');
    for (const auto& [field, value] : layout.head.items()) {
        json_text::append_line(b, in, 1);
        append_json_string(b, field);
        b += ": ";
        json_text::append_indented(b, value.dump(), in, 1);
        b.push_back(',');
    }
    json_text::append_line(b, in, 1);
    b += "\"data\": {";
    bool any = false;
    const auto member = [&](std::string_view key) {
        if (any) b.push_back(',');
        any = true;
        json_text::append_line(b, in, 2);
        append_json_string(b, key);
        b += ": ";
    };
    const auto flush = [&] { return out.maybe_flush(); };
    // One key as the document stored it: its text, or a list's records.
    struct stored { bool exists = false; bool list = false; std::string text; };
    const auto read_key = [&](std::string_view key, std::string& error) -> std::optional<stored> {
        sqlite3_stmt* st = prepare(m_v1 ? "SELECT value, 0 FROM kv WHERE key = ?1" : "SELECT value, list FROM kv WHERE key = ?1");
        if (!st) { error = error_text(); return std::nullopt; }
        statement_use use(st);
        bind_text(st, 1, key);
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) return stored{};
        if (rc != SQLITE_ROW) { error = error_text(); return std::nullopt; }
        return stored{true, sqlite3_column_int(st, 1) != 0, std::string(column_text(st, 0))};
    };

    if (layout.values) {
        for (const auto& key : layout.keys) {
            if (!key_allowed(key)) continue;
            std::string error;
            const auto s = read_key(key, error);
            if (!s) return command_result::failure(error);
            if (!s->exists) continue;
            const bool as_text = std::find(layout.as_text.begin(), layout.as_text.end(), key) != layout.as_text.end();
            if (s->list) {
                // Decoded, a list is laid out record by record; as a text, its stored text escaped.
                member(key);
                if (auto err = append_list(key, as_text ? list_form::escaped : list_form::laid_out, b, flush, in, 2); !err.empty()) {
                    return command_result::failure(err);
                }
            } else if (as_text) {
                member(key);
                append_json_string(b, s->text);
            } else {
                // An unreadable text, or null, is left out, as the page leaves it out.
                if (!json_text::is_valid(s->text)) continue;
                const auto first_char = s->text.find_first_not_of(" \t\r\n");
                if (s->text.compare(first_char, 4, "null") == 0 && s->text.find_first_not_of(" \t\r\n", first_char + 4) == std::string::npos) continue;
                member(key);
                json_text::append_indented(b, s->text, in, 2);
            }
            if (auto ec = out.maybe_flush()) return command_result::failure(os_error_text(ec));
        }
    } else {
        auto err = each_key([&](const stored_key& k) -> std::string {
            if (!key_allowed(k.key) || !is_valid_utf8(k.key)) return {};
            member(k.key);
            if (!k.list) {
                if (!is_valid_utf8(k.text)) return "texto guardado no es UTF-8 valido: " + std::string(k.key);
                append_json_string(b, k.text);
            } else if (auto e = append_list(k.key, list_form::escaped, b, flush); !e.empty()) {
                return e;
            }
            const auto ec = out.maybe_flush();
            return ec ? os_error_text(ec) : std::string{};
        });
        if (!err.empty()) return command_result::failure(err);
    }
    if (any) json_text::append_line(b, in, 1);
    b.push_back('}');
    json_text::append_line(b, in, 0);
    b.push_back('}');
    if (auto ec = out.flush()) return command_result::failure(os_error_text(ec));
    return command_result::success("null");
}

command_result store_db::note_copy(std::string_view name) {
    if (auto err = open(access::write); !err.empty()) return command_result::failure(err);
    sqlite3_stmt* st = prepare(
        "INSERT INTO copies (name, seq) VALUES (?1, (SELECT coalesce(max(seq), 0) + 1 FROM copies)) "
        "ON CONFLICT(name) DO UPDATE SET seq = excluded.seq");
    if (!st) return command_result::failure(error_text());
    statement_use use(st);
    bind_text(st, 1, name);
    if (sqlite3_step(st) != SQLITE_DONE) return command_result::failure(error_text());
    return command_result::success("null");
}

command_result store_db::forget_copy(std::string_view name) {
    if (auto err = open(access::write); !err.empty()) return command_result::failure(err);
    sqlite3_stmt* st = prepare("DELETE FROM copies WHERE name = ?1");
    if (!st) return command_result::failure(error_text());
    statement_use use(st);
    bind_text(st, 1, name);
    if (sqlite3_step(st) != SQLITE_DONE) return command_result::failure(error_text());
    return command_result::success("null");
}

std::map<std::string, std::int64_t> store_db::copy_order() {
    std::map<std::string, std::int64_t> order;
    if (!open(access::read).empty() || m_v1) return order;
    sqlite3_stmt* st = prepare("SELECT name, seq FROM copies");
    if (!st) return order;
    statement_use use(st);
    while (sqlite3_step(st) == SQLITE_ROW) order.emplace(std::string(column_text(st, 0)), sqlite3_column_int64(st, 1));
    return order;
}

}  // namespace velk
