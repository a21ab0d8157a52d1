#include "lib/store_schema.hpp"

#include "lib/data_layout.hpp"
#include "lib/json_text.hpp"
#include "lib/store_contract.hpp"
#include "lib/store_photos.hpp"
#include "lib/store_records.hpp"
#include "lib/text_utils.hpp"

#include <sqlite3.h>

#include <cctype>
#include <fstream>
#include <utility>

namespace velk {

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

// The path as SQLite wants it: UTF-8.
std::string utf8_path(const std::filesystem::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

constexpr const char* k_schema =
    "CREATE TABLE kv2 (key TEXT PRIMARY KEY NOT NULL, value TEXT, list INTEGER NOT NULL DEFAULT 0,"
    " ver INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE records (key TEXT NOT NULL, pos INTEGER NOT NULL, hint REAL, text TEXT NOT NULL);"
    "CREATE UNIQUE INDEX records_order ON records(key, pos);"
    "CREATE INDEX records_hint ON records(key, hint);"
    "CREATE TABLE aside (key TEXT NOT NULL, text TEXT NOT NULL, ts INTEGER NOT NULL);"
    "CREATE TABLE copies (name TEXT PRIMARY KEY NOT NULL, seq INTEGER NOT NULL);"
    "CREATE TABLE meta (name TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL);"
    "INSERT INTO meta (name, value) VALUES ('generation', 1);";

// The sales a page announced or stored, by their id: a sale sent again is known, and one whose
// answer was lost can be asked about. Added after the second shape, so made wherever it is missing
// rather than by a migration.
constexpr const char* k_sales_sent =
    "CREATE TABLE IF NOT EXISTS sales_sent (id INTEGER PRIMARY KEY NOT NULL, stored INTEGER NOT NULL DEFAULT 0,"
    " open INTEGER NOT NULL DEFAULT 0, text TEXT, digest TEXT);";

// Columns that came later than their tables, added where a store lacks them; earlier rows hold
// none. A sale's digest tells a sale sent again under its id from another sale that happens to
// carry that id; a copy's count of sales keeps the last copy of a shop with sales from being
// pushed out by copies of an emptied one.
outcome<> add_later_columns(store_connection& c) {
    struct later {
        const char* table;
        const char* column;
        const char* add;
    };
    for (const auto& l : {later{"sales_sent", "digest", "ALTER TABLE sales_sent ADD COLUMN digest TEXT"},
                          later{"copies", "sales", "ALTER TABLE copies ADD COLUMN sales INTEGER"}}) {
        const std::string has = std::string("SELECT 1 FROM pragma_table_info('") + l.table + "') WHERE name = '" + l.column + "'";
        if (c.single_integer(has.c_str())) continue;
        if (auto r = c.exec(l.add); !r) return r;
    }
    return {};
}

// The text a list key held in the first shape, if it held one.
std::optional<std::string> first_shape_text(store_connection& c, std::string_view key) {
    sqlite3_stmt* get = nullptr;
    sqlite3_prepare_v2(c.handle(), "SELECT value FROM kv WHERE key = ?1", -1, &get, nullptr);
    bind_text(get, 1, key);
    std::optional<std::string> text;
    if (sqlite3_step(get) == SQLITE_ROW && sqlite3_column_type(get, 0) == SQLITE_TEXT) text = std::string(column_text(get, 0));
    sqlite3_finalize(get);
    return text;
}

// The first shape kept every key as one text: the lists become rows.
outcome<> lists_to_records(store_connection& c) {
    for (const auto key : k_list_keys) {
        const auto text = first_shape_text(c, key);
        if (!text) continue;
        // A text that is not a list stays a text: the page shows it as damaged instead of
        // losing it.
        const auto items = json_text::split_list(*text);
        if (!items) continue;
        if (auto r = replace_records(c, key, *items, std::vector<std::optional<double>>(items->size())); !r) return r;
        sqlite3_stmt* mark = nullptr;
        sqlite3_prepare_v2(c.handle(), "UPDATE kv SET value = NULL, list = 1 WHERE key = ?1", -1, &mark, nullptr);
        bind_text(mark, 1, key);
        const int rc = sqlite3_step(mark);
        sqlite3_finalize(mark);
        if (rc != SQLITE_DONE) return c.error();
    }
    return {};
}

// The third shape keeps product photos apart from the records (once each, by content), and notes
// with each copy when it was written, how large it was and how far the store had changed.
constexpr const char* k_photos_schema =
    "CREATE TABLE photos (hash TEXT PRIMARY KEY NOT NULL, data TEXT NOT NULL);"
    "ALTER TABLE copies ADD COLUMN ts INTEGER;"
    "ALTER TABLE copies ADD COLUMN gen INTEGER;"
    "ALTER TABLE copies ADD COLUMN bytes INTEGER;";

// Brings any store to the current shape inside one transaction, so a crash half-way leaves the
// old store as it was.
outcome<> migrate(store_connection& c) {
    transaction tx(c.handle(), "BEGIN IMMEDIATE");
    if (!tx.open()) return c.error();
    // The file says whose it is, so a start can tell it from another program's file.
    if (c.single_integer("PRAGMA application_id").value_or(0) != k_velk_application_id) {
        if (auto r = c.exec(("PRAGMA application_id = " + std::to_string(k_velk_application_id)).c_str()); !r) return r;
        if (c.single_integer("PRAGMA user_version").value_or(0) >= 3 && !tx.commit()) return c.error();
    }
    const auto shape = c.single_integer("PRAGMA user_version").value_or(0);
    if (shape >= 3) return {};
    if (shape < 2) {
        const bool old_kv = c.single_integer("SELECT 1 FROM sqlite_master WHERE type='table' AND name='kv'").has_value();
        if (auto r = c.exec(k_schema); !r) return r;
        // Old rows keep their rowids, so the keys keep their order.
        if (old_kv) {
            auto r = c.exec("INSERT INTO kv2 (rowid, key, value, list, ver) SELECT rowid, key, value, 0, 1 FROM kv; DROP TABLE kv;");
            if (!r) return r;
        }
        if (auto r = c.exec("ALTER TABLE kv2 RENAME TO kv"); !r) return r;
        if (auto r = lists_to_records(c); !r) return r;
    }
    if (auto r = c.exec(k_photos_schema); !r) return r;
    if (auto r = split_stored_photos(c); !r) return r;
    c.forget_statements();
    c.record_counts().clear();
    if (auto r = c.exec("PRAGMA user_version = 3"); !r) return r;
    if (!tx.commit()) return c.error();
    return {};
}

// The file opened read-write and set up: private, WAL with full durability, current shape.
outcome<> open_read_write(store_connection& c, const std::string& name) {
    if (auto r = c.open_database(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); !r) return r;
    // The store and its log hold every sale and the PIN's hash: the user's eyes only. SQLite
    // gives the log the database file's mode.
    make_private_file(c.file());
    outcome<> set_up = c.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    if (set_up) {
        for (const char* side : {"-wal", "-shm"}) {
            auto p = c.file();
            p += side;
            make_private_file(p);
        }
        set_up = migrate(c);
        if (set_up) set_up = c.exec(k_sales_sent);
        if (set_up) set_up = c.exec(catalogue_id_index_sql().c_str());
        if (set_up) set_up = add_later_columns(c);
    }
    if (!set_up) c.close();
    return set_up;
}

constexpr std::string_view k_sqlite_header{"SQLite format 3\0", 16};

// The file's size, or nothing when there is no file (any other error is an answer of its own).
std::optional<std::uintmax_t> size_of(const std::filesystem::path& p, std::error_code& ec) {
    ec.clear();
    if (!std::filesystem::exists(p, ec)) return std::nullopt;
    const auto n = std::filesystem::file_size(p, ec);
    if (ec) return std::nullopt;
    return n;
}

}  // namespace

namespace {

// SQLite's own check of every page on an open connection: the verdict, and whether it found the
// file malformed (only SQLite saying so makes it damaged).
std::pair<bool, std::string> pages_malformed(store_connection& c) {
    sqlite3_stmt* st = nullptr;
    std::string verdict = "ok";
    int rc = sqlite3_prepare_v2(c.handle(), "PRAGMA quick_check(1)", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) verdict = column_text(st, 0);
    else verdict = sqlite3_errmsg(c.handle());
    sqlite3_finalize(st);
    const int primary = rc & 0xff;
    const bool malformed = rc == SQLITE_ROW ? verdict != "ok"
                                            : primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || rc == SQLITE_IOERR_SHORT_READ;
    return {malformed, verdict};
}

}  // namespace

store_health check_store_pages(const std::filesystem::path& file) {
    store_connection c(file);
    const auto uri = "file:" + uri_path(utf8_path(file)) + "?mode=ro";
    if (!c.open_database(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)) return {store_health::state::ok, {}};
    const auto [malformed, verdict] = pages_malformed(c);
    if (malformed) return {store_health::state::damaged, "falló la comprobación de SQLite: " + verdict};
    return {store_health::state::ok, {}};
}

store_health inspect_store_file(const std::filesystem::path& file, shop_signs before, bool check_pages) {
    const bool held_a_shop = before.any();
    using state = store_health::state;
    const auto lost = [](std::string why) { return store_health{state::damaged, std::move(why), true}; };
    std::error_code ec;
    const auto size = size_of(file, ec);
    if (ec) return {state::damaged, "no se puede leer el archivo: " + os_error_text(ec)};
    if (!size) {
        if (!held_a_shop) return {state::absent, {}};
        return lost("no está su archivo de datos (" + file.filename().string() + "), y esta carpeta ya guardó una tienda");
    }
    auto wal = file;
    wal += "-wal";
    std::error_code ignored;
    const auto log_size = size_of(wal, ignored);
    if (*size == 0) {
        if (!held_a_shop && !(log_size && *log_size > 0)) return {state::absent, {}};
        return {state::damaged, "el archivo está vacío (0 bytes)"};
    }
    std::string head(k_sqlite_header.size(), '\0');
    {
        std::ifstream in(file, std::ios::binary);
        if (!in.read(head.data(), static_cast<std::streamsize>(head.size())) || *size < 100 || head != k_sqlite_header) {
            return {state::damaged, "el archivo no tiene la forma de un almacén de VELK (su cabecera está dañada)"};
        }
    }
    // SQLite's own check of every page, read only; with a log left by an unfinished session, the
    // log is read too. Only SQLite saying the file is not a database, or is malformed, makes it
    // damaged: a file it cannot open for another reason (a read-only folder) is left to the store.
    const bool log_left = log_size.has_value();
    store_connection c(file);
    const auto uri = "file:" + uri_path(utf8_path(file)) + (log_left ? "?mode=ro" : "?mode=ro&immutable=1");
    if (!c.open_database(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)) return {state::ok, {}};
    if (check_pages) {
        const auto [malformed, verdict] = pages_malformed(c);
        if (malformed) return {state::damaged, "falló la comprobación de SQLite: " + verdict};
    } else if (!c.single_integer("PRAGMA schema_version")) {
        // Even unchecked, a file whose schema cannot be read is no store to start on.
        return {state::damaged, "falló la comprobación de SQLite: " + std::string(sqlite3_errmsg(c.handle()))};
    }

    // Whose file it is: VELK's by the number in its header, or, before stores carried it, by its
    // tables. A sound database of another program is never written into.
    const auto id = c.single_integer("PRAGMA application_id").value_or(0);
    const bool has_kv = c.single_integer("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'kv'").has_value();
    const bool any_table = c.single_integer("SELECT 1 FROM sqlite_master WHERE type = 'table' LIMIT 1").has_value();
    if ((id != 0 && id != k_velk_application_id) || (id == 0 && any_table && !has_kv)) {
        return lost("el archivo " + file.filename().string() + " es de otro programa, no de VELK");
    }
    const bool has_records = c.single_integer("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'records'").has_value();
    const bool holds_something = (has_kv && c.single_integer("SELECT 1 FROM kv LIMIT 1").has_value()) ||
                                 (has_records && c.single_integer("SELECT 1 FROM records LIMIT 1").has_value());
    // A store that holds nothing where a shop was kept: its rows were deleted.
    if (before.mark && !holds_something) return lost("el archivo " + file.filename().string() + " no guarda ningún dato de la tienda");
    return {state::ok, {}, false, holds_something};
}

outcome<> open_store(store_connection& c, store_access need) {
    if (c.handle() && !(need == store_access::write && c.read_only())) return {};
    c.close();
    if (const auto ec = data_layout::make_private_folder(c.file().parent_path())) return refusal(os_error_text(ec));

    const auto file = utf8_path(c.file());
    auto opened = open_read_write(c, file);
    std::error_code ec;
    if (opened || need == store_access::write || !std::filesystem::exists(c.file(), ec)) return opened;

    // A data folder that cannot be written (a read-only mount, say) still shows what it holds;
    // each write then tries the read-write open again and answers its error. Without a log
    // left by an unfinished session the file is the whole truth and is read as immutable, since
    // WAL mode otherwise needs to create its side files; with one, the log is read too.
    auto wal = c.file();
    wal += "-wal";
    const bool log_left = std::filesystem::exists(wal, ec);
    const auto uri = "file:" + uri_path(file) + (log_left ? "?mode=ro" : "?mode=ro&immutable=1");
    if (!c.open_database(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)) return opened;
    c.set_read_only(c.single_integer("PRAGMA user_version").value_or(0) < 2);
    return {};
}

}  // namespace velk
