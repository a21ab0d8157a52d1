#include "lib/store_reads.hpp"

#include "lib/json_text.hpp"
#include "lib/store_contract.hpp"
#include "lib/store_copies.hpp"
#include "lib/store_photos.hpp"
#include "lib/store_records.hpp"
#include "lib/store_schema.hpp"
#include "lib/text_utils.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace velk {

namespace {

using json = nlohmann::json;

// Pieces handed to a sink at once while a file is built.
constexpr std::size_t k_sink_chunk = 1 << 20;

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
    // The same, as a step of the store.
    outcome<> step_flush(bool only_when_full) {
        const auto ec = only_when_full ? maybe_flush() : flush();
        if (ec) return os_refusal(ec);
        return {};
    }

private:
    const text_sink& m_sink;
    std::string m_buffer;
};

// The size of the database file's pages (what a whole load can reach, roughly).
std::optional<std::uint64_t> stored_bytes(store_connection& c) {
    std::int64_t n[2] = {0, 0};
    const char* pragmas[2] = {"PRAGMA page_count", "PRAGMA page_size"};
    for (int i = 0; i < 2; ++i) {
        sqlite3_stmt* st = c.prepare(pragmas[i]);
        if (!st) return std::nullopt;
        statement_use use(st);
        if (sqlite3_step(st) != SQLITE_ROW) return std::nullopt;
        n[i] = sqlite3_column_int64(st, 0);
    }
    if (n[0] <= 0 || n[1] <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(n[0]) * static_cast<std::uint64_t>(n[1]);
}

// Appends the texts of the rows a statement on one key gives, comma-separated; answers how many.
outcome<std::uint64_t> append_texts(store_connection& c, sqlite3_stmt* st, std::string& out) {
    std::uint64_t sent = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (sent++) out.push_back(',');
        out += column_text(st, 0);
    }
    if (rc != SQLITE_DONE) return c.error();
    return sent;
}

// The position of the last record of a list at or after `since`, or without a moment (nothing
// says it is not recent), and at least the list's first record: the front of the list the first
// load sends.
outcome<std::int64_t> recent_front(store_connection& c, std::string_view key, double since) {
    std::int64_t cut = std::numeric_limits<std::int64_t>::min();
    // `pos + 0`: with max(pos) SQLite walks the list by position from its end, reading every record
    // of the history when none lacks a moment; so it looks the few without one up by moment.
    for (const char* sql : {"SELECT max(pos) FROM records WHERE key = ?1 AND hint >= ?2",
                            "SELECT max(pos + 0) FROM records WHERE key = ?1 AND hint IS NULL",
                            "SELECT min(pos) FROM records WHERE key = ?1"}) {
        sqlite3_stmt* st = c.prepare(sql);
        if (!st) return c.error();
        statement_use u(st);
        bind_text(st, 1, key);
        sqlite3_bind_double(st, 2, since);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
            cut = std::max(cut, static_cast<std::int64_t>(sqlite3_column_int64(st, 0)));
        }
    }
    return cut;
}

// How many records of a list have no moment yet.
std::uint64_t unhinted_records(store_connection& c, std::string_view key) {
    std::uint64_t n = 0;
    if (sqlite3_stmt* st = c.prepare("SELECT count(*) FROM records WHERE key = ?1 AND hint IS NULL")) {
        statement_use u(st);
        bind_text(st, 1, key);
        if (sqlite3_step(st) == SQLITE_ROW) n = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    }
    return n;
}

// One list of the first load: its front (or all of it), how many records follow and how many
// lack a moment.
outcome<> append_loaded_list(store_connection& c, std::string_view key, const std::optional<double>& since,
                             std::string& out) {
    std::optional<std::int64_t> cut;
    if (since) {
        const auto front = recent_front(c, key, *since);
        if (!front) return front.failure();
        cut = *front;
    }
    sqlite3_stmt* rows = c.prepare(cut ? "SELECT text FROM records WHERE key = ?1 AND pos <= ?2 ORDER BY pos"
                                       : "SELECT text FROM records WHERE key = ?1 ORDER BY pos");
    if (!rows) return c.error();
    out += R"(,"f":[)";
    std::uint64_t sent = 0;
    {
        statement_use u(rows);
        bind_text(rows, 1, key);
        if (cut) sqlite3_bind_int64(rows, 2, *cut);
        const auto n = append_texts(c, rows, out);
        if (!n) return n.failure();
        sent = *n;
    }
    const auto total = count_records(c, key);
    if (!total) return total.failure();
    out += "],\"r\":" + std::to_string(*total - sent) + ",\"h\":" + std::to_string(unhinted_records(c, key)) + "}";
    return {};
}

// A stored text inside the load's answer; bytes that are not UTF-8 are replaced rather than
// failing the whole load.
void append_text_member(std::string& out, std::string_view text) {
    if (is_valid_utf8(text)) {
        append_json_string(out, text);
    } else {
        out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

// One key as the document stored it: its text, or the mark of a list.
struct key_text {
    bool exists = false;
    bool list = false;
    std::string text;
};
outcome<key_text> read_key(store_connection& c, std::string_view key) {
    key_text k;
    auto r = c.each_row(c.first_shape() ? "SELECT value, 0 FROM kv WHERE key = ?1" : "SELECT value, list FROM kv WHERE key = ?1",
                        key, [&](sqlite3_stmt* st) {
                            k = key_text{true, sqlite3_column_int(st, 1) != 0, std::string(column_text(st, 0))};
                            return outcome<>{};
                        });
    if (!r) return r.failure();
    return k;
}

// Whether a stored text says null (the page leaves such a key out of an export).
bool is_null_text(const std::string& text) {
    const auto first_char = text.find_first_not_of(" \t\r\n");
    return text.compare(first_char, 4, "null") == 0 && text.find_first_not_of(" \t\r\n", first_char + 4) == std::string::npos;
}

}  // namespace

outcome<std::string> load_answer(store_connection& c, const std::map<std::string, double>& partial, const load_scope& scope) {
    if (auto r = open_store(c, store_access::read); !r) return r.failure();
    transaction tx(c.handle(), "BEGIN");
    std::string out;
    // Room for the whole store at once: the answer is built without moving megabytes again
    // each time it grows (only the part written is ever touched).
    if (const auto size = stored_bytes(c)) out.reserve(*size + 4096);
    out += R"({"claves":[)";
    bool first_key = true;
    auto listed = each_key(c, [&](const stored_key& k) -> outcome<> {
        if (host_kept_key(k.key)) return {};
        if (scope.only && std::find(scope.only->begin(), scope.only->end(), k.key) == scope.only->end()) return {};
        if (!first_key) out.push_back(',');
        first_key = false;
        out += R"({"k":)";
        append_text_member(out, k.key);
        out += R"(,"v":)" + std::to_string(k.version);
        if (scope.withhold_owners && withheld_from_cashier(k.key)) {
            out += R"(,"oculta":true})";
            return {};
        }
        if (!k.list) {
            out += R"(,"t":)";
            append_text_member(out, k.text);
            out.push_back('}');
            return {};
        }
        std::optional<double> since;
        if (const auto p = partial.find(std::string(k.key)); p != partial.end()) since = p->second;
        return append_loaded_list(c, k.key, since, out);
    });
    c.record_counts().clear();  // counted inside a read that writes may follow
    if (!listed) return listed.failure();
    out += "]}";
    return out;
}

outcome<std::optional<std::string>> read_key_text(store_connection& c, std::string_view key) {
    if (auto r = open_store(c, store_access::read); !r) return r.failure();
    const auto k = read_key(c, key);
    if (!k) return k.failure();
    if (!k->exists || k->list) return std::optional<std::string>();
    return std::optional<std::string>(k->text);
}

outcome<std::optional<std::int64_t>> read_meta(store_connection& c, std::string_view name) {
    if (auto r = open_store(c, store_access::read); !r) return r.failure();
    std::optional<std::int64_t> value;
    if (c.first_shape()) return value;
    auto r = c.each_row("SELECT value FROM meta WHERE name = ?1", name, [&](sqlite3_stmt* st) {
        value = sqlite3_column_int64(st, 0);
        return outcome<>{};
    });
    if (!r) return r.failure();
    return value;
}

namespace {

// A read of a list's records, in the caller's read transaction: the list's version and how many
// records it holds; a key that holds no list is refused.
struct list_head {
    std::int64_t version;
    std::uint64_t total;
};

outcome<list_head> list_read_head(store_connection& c, std::string_view key) {
    const auto state = state_of(c, key);
    if (!state) return state.failure();
    if (!state->list) return refusal(not_a_list(key));
    const auto total = count_records(c, key);
    c.record_counts().clear();
    if (!total) return total.failure();
    return list_head{state->version, *total};
}

}  // namespace

outcome<std::string> rows_answer(store_connection& c, std::string_view key, std::uint64_t from, std::uint64_t count) {
    if (!key_allowed(key)) return refusal(refused_key(key));
    if (auto r = open_store(c, store_access::read); !r) return r.failure();
    if (c.first_shape()) return refusal(not_a_list(key));
    transaction tx(c.handle(), "BEGIN");
    const auto head = list_read_head(c, key);
    if (!head) return head.failure();
    const std::uint64_t total = head->total;
    std::string out = R"({"v":)" + std::to_string(head->version) + R"(,"f":[)";
    std::uint64_t sent = 0;
    if (from < total) {
        sqlite3_stmt* st = c.prepare("SELECT text FROM records WHERE key = ?1 ORDER BY pos LIMIT ?3 OFFSET ?2");
        if (!st) return c.error();
        statement_use use(st);
        bind_text(st, 1, key);
        sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(from));
        sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(std::min<std::uint64_t>(count, total - from)));
        const auto n = append_texts(c, st, out);
        if (!n) return n.failure();
        sent = *n;
    }
    const std::uint64_t after = from < total ? total - from - sent : 0;
    out += "],\"r\":" + std::to_string(after) + "}";
    return out;
}

outcome<std::string> period_answer(store_connection& c, std::string_view key, const period_bounds& period,
                                   std::uint64_t from, std::uint64_t count) {
    if (!key_allowed(key)) return refusal(refused_key(key));
    if (auto r = open_store(c, store_access::read); !r) return r.failure();
    if (c.first_shape()) return refusal(not_a_list(key));
    transaction tx(c.handle(), "BEGIN");
    const auto head = list_read_head(c, key);
    if (!head) return head.failure();
    const std::uint64_t total = head->total;
    std::string out = R"({"v":)" + std::to_string(head->version) + R"(,"f":[)";
    std::string indexes = R"(],"i":[)";
    std::uint64_t after = 0;
    // An empty span holds no record.
    if (from < total && period.from < period.to) {
        const auto start = position_at(c, key, from);
        if (!start) return start.failure();
        // The period's records from `start` on, by the index of moments (a scan of the list in
        // its order would read every record before them), in the list's order.
        std::vector<std::int64_t> wanted;
        {
            sqlite3_stmt* st = c.prepare(
                "SELECT pos FROM records INDEXED BY records_hint WHERE key = ?1 AND hint >= ?2 AND hint < ?3 AND pos >= ?4 "
                "ORDER BY pos LIMIT ?5");
            if (!st) return c.error();
            statement_use use(st);
            bind_text(st, 1, key);
            sqlite3_bind_double(st, 2, period.from);
            sqlite3_bind_double(st, 3, period.to);
            sqlite3_bind_int64(st, 4, *start);
            sqlite3_bind_int64(st, 5, static_cast<sqlite3_int64>(std::min<std::uint64_t>(count, total)));
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) wanted.push_back(sqlite3_column_int64(st, 0));
            if (rc != SQLITE_DONE) return c.error();
        }
        if (!wanted.empty()) {
            // Each record's index in the list: those before the first counted once, then the
            // records between them walked in order (none when the period's records lie together).
            std::uint64_t index = 0;
            {
                sqlite3_stmt* st = c.prepare("SELECT count(*) FROM records WHERE key = ?1 AND pos < ?2");
                if (!st) return c.error();
                statement_use use(st);
                bind_text(st, 1, key);
                sqlite3_bind_int64(st, 2, wanted.front());
                if (sqlite3_step(st) != SQLITE_ROW) return c.error();
                index = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
            }
            sqlite3_stmt* st = c.prepare("SELECT pos, text FROM records WHERE key = ?1 AND pos BETWEEN ?2 AND ?3 ORDER BY pos");
            if (!st) return c.error();
            statement_use use(st);
            bind_text(st, 1, key);
            sqlite3_bind_int64(st, 2, wanted.front());
            sqlite3_bind_int64(st, 3, wanted.back());
            std::size_t next = 0;
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                if (next < wanted.size() && sqlite3_column_int64(st, 0) == wanted[next]) {
                    if (next) {
                        out.push_back(',');
                        indexes.push_back(',');
                    }
                    out += column_text(st, 1);
                    indexes += std::to_string(index);
                    ++next;
                }
                ++index;
            }
            if (rc != SQLITE_DONE) return c.error();
        }
        // How many records of the period lie after the last one sent.
        sqlite3_stmt* st = c.prepare(
            "SELECT count(*) FROM records INDEXED BY records_hint WHERE key = ?1 AND hint >= ?2 AND hint < ?3 AND pos >= ?4");
        if (!st) return c.error();
        statement_use use(st);
        bind_text(st, 1, key);
        sqlite3_bind_double(st, 2, period.from);
        sqlite3_bind_double(st, 3, period.to);
        sqlite3_bind_int64(st, 4, wanted.empty() ? *start : wanted.back() + 1);
        if (sqlite3_step(st) != SQLITE_ROW) return c.error();
        after = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    }
    out += indexes + "],\"r\":" + std::to_string(after) + "}";
    return out;
}

outcome<std::int64_t> write_snapshot_members(store_connection& c, const nlohmann::ordered_json& extra_in, const text_sink& sink) {
    if (!extra_in.is_object()) return refusal("\"extra\" invalido: no es un objeto");
    for (const auto& [key, value] : extra_in.items()) {
        if (!key_allowed(key)) return refusal(refused_key(key));
        if (!value.is_string()) return refusal("\"extra\" invalido: \"" + key + "\" no es un texto");
    }
    auto extra = extra_in;
    if (auto r = open_store(c, store_access::read); !r) return r.failure();
    transaction tx(c.handle(), "BEGIN");
    const auto generation = store_generation(c);
    if (!generation) return generation.failure();
    // The page's own texts of the product list carry references like the store's: the copy
    // carries the photos.
    if (const auto it = extra.find(std::string(k_photo_list_key)); it != extra.end()) {
        auto whole = list_with_photos(c, it->get_ref<const std::string&>());
        if (!whole) return whole.failure();
        *it = std::move(*whole);
    }
    buffered_sink out(sink);
    bool first = true;
    const auto open_member = [&](std::string_view key) {
        if (!first) out.buffer().push_back(',');
        first = false;
        append_json_string(out.buffer(), key);
        out.buffer().push_back(':');
    };
    auto written = each_key(c, [&](const stored_key& k) -> outcome<> {
        if (!key_allowed(k.key)) return {};
        // Only valid UTF-8 can be written the way the document would write it.
        if (!is_valid_utf8(k.key)) return refusal("clave guardada no es UTF-8 valido");
        open_member(k.key);
        if (const auto it = extra.find(std::string(k.key)); it != extra.end()) {
            append_json_string(out.buffer(), it->get_ref<const std::string&>());
            extra.erase(it);
        } else if (!k.list) {
            if (!is_valid_utf8(k.text)) return refusal("texto guardado no es UTF-8 valido: " + std::string(k.key));
            append_json_string(out.buffer(), k.text);
        } else if (auto r = append_records(c, k.key, list_form::escaped, out.buffer(), [&] { return out.maybe_flush(); }); !r) {
            return r;
        }
        return out.step_flush(true);
    });
    if (!written) return written.failure();
    for (const auto& [key, value] : extra.items()) {
        open_member(key);
        append_json_string(out.buffer(), value.get_ref<const std::string&>());
    }
    if (auto r = out.step_flush(false); !r) return r.failure();
    return *generation;
}

outcome<> write_export(store_connection& c, const export_layout& layout, const text_sink& sink) {
    if (!layout.head.is_object()) return refusal("cabecera invalida");
    if (auto r = open_store(c, store_access::read); !r) return r;
    transaction tx(c.handle(), "BEGIN");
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

    // Values: the keys named, decoded; a list laid out record by record, or as its stored text.
    const auto value_member = [&](const std::string& key) -> outcome<> {
        if (!key_allowed(key)) return {};
        const auto s = read_key(c, key);
        if (!s) return s.failure();
        if (!s->exists) return {};
        const bool as_text = std::find(layout.as_text.begin(), layout.as_text.end(), key) != layout.as_text.end();
        if (s->list) {
            member(key);
            if (auto r = append_records(c, key, as_text ? list_form::escaped : list_form::laid_out, b, flush, in, 2); !r) return r;
        } else if (as_text) {
            member(key);
            append_json_string(b, s->text);
        } else {
            // An unreadable text, or null, is left out, as the page leaves it out.
            if (!json_text::is_valid(s->text) || is_null_text(s->text)) return {};
            member(key);
            json_text::append_indented(b, s->text, in, 2);
        }
        return out.step_flush(true);
    };
    // Texts: every stored key with its text exactly as stored.
    const auto text_member = [&](const stored_key& k) -> outcome<> {
        if (!key_allowed(k.key) || !is_valid_utf8(k.key)) return {};
        member(k.key);
        if (!k.list) {
            if (!is_valid_utf8(k.text)) return refusal("texto guardado no es UTF-8 valido: " + std::string(k.key));
            append_json_string(b, k.text);
        } else if (auto r = append_records(c, k.key, list_form::escaped, b, flush); !r) {
            return r;
        }
        return out.step_flush(true);
    };
    outcome<> written;
    if (layout.values) {
        for (const auto& key : layout.keys) {
            if (!(written = value_member(key))) break;
        }
    } else {
        written = each_key(c, text_member);
    }
    if (!written) return written;
    if (any) json_text::append_line(b, in, 1);
    b.push_back('}');
    json_text::append_line(b, in, 0);
    b.push_back('}');
    return out.step_flush(false);
}

}  // namespace velk
