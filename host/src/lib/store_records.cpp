/*
 * Reads and writes the SQLite tables under the store: kv has a row per key, records holds the
 * items of lists ordered by pos, and meta holds the counter that versions are drawn from.
 * touch_key comes before set_key_text, because it creates the kv row that the other only updates.
 * insert_records and replace_records change records alone and give no version. Counts are cached
 * on the connection, so the functions here that add or delete records adjust that cache too. A
 * failure can leave earlier steps done, for the caller's transaction to undo.
 */
#include "lib/store_records.hpp"

#include "lib/json_text.hpp"
#include "lib/store_photos.hpp"
#include "lib/text_utils.hpp"

#include <sqlite3.h>

#include <cstdint>

namespace velk {

namespace {

// Positions leave room between neighbours, so a record put between two others rarely moves
// anything; a list that runs out of room there is renumbered once.
constexpr std::int64_t k_gap = std::int64_t{1} << 20;

// A product's id as the index holds it; the query names it in the very same words, which is how
// SQLite knows the index answers it.
constexpr std::string_view k_catalogue_id = "(CASE WHEN json_valid(text) THEN json_extract(text, '$.id') END)";

// The key is spelled out in the SQL because CREATE INDEX takes no bound parameters, and SQLite
// uses a partial index only when it can see that the query implies the index's own condition.
std::string catalogue_only() { return " WHERE key = '" + std::string(k_catalogue_key) + "'"; }

}  // namespace

const std::string& catalogue_id_index_sql() {
    static const std::string sql =
        "CREATE INDEX IF NOT EXISTS records_catalogue_id ON records(" + std::string(k_catalogue_id) + ")" + catalogue_only();
    return sql;
}

// The type bound matters as much as the value: the indexed expression has no column affinity, so
// the text "7" does not match the number 7.
outcome<std::optional<std::vector<found_record>>> catalogue_records_with_id(store_connection& c, const nlohmann::json& id) {
    static const std::string sql =
        "SELECT rowid, pos, text FROM records" + catalogue_only() + " AND " + std::string(k_catalogue_id) + " = ?1";
    using found = std::optional<std::vector<found_record>>;
    // This empty optional means the id cannot be looked up, while an empty vector further down
    // means the lookup ran and found no record.
    if (id.is_null() || id.is_structured()) return found();
    sqlite3_stmt* st = c.prepare(sql.c_str());
    if (!st) return c.error();
    statement_use use(st);
    if (id.is_string()) {
        bind_text(st, 1, id.get_ref<const std::string&>());
    } else if (id.is_boolean()) {
        sqlite3_bind_int(st, 1, id.get<bool>() ? 1 : 0);
    } else if (id.is_number_integer() && !id.is_number_unsigned()) {
        // The JSON library counts unsigned numbers as integers too, so they are excluded here and
        // get their own range check in the next branch.
        sqlite3_bind_int64(st, 1, id.get<std::int64_t>());
    } else if (id.is_number_unsigned() && id.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        sqlite3_bind_int64(st, 1, static_cast<std::int64_t>(id.get<std::uint64_t>()));
    } else {
        // Fractions land here, and so do unsigned values above INT64_MAX, which SQLite's signed
        // 64-bit integer cannot hold.
        sqlite3_bind_double(st, 1, id.get<double>());
    }
    std::vector<found_record> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // The text is copied because SQLite's own buffer lasts only until the next step.
        out.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), std::string(column_text(st, 2))});
    }
    if (rc != SQLITE_DONE) return c.error();
    return found(std::move(out));
}

// With records at 0, 1048576 and 2097152, position 1048576 gives index 1. A position no record
// holds gives the index a record put there would have.
outcome<std::uint64_t> index_of_position(store_connection& c, std::string_view key, std::int64_t pos) {
    sqlite3_stmt* st = c.prepare("SELECT count(*) FROM records WHERE key = ?1 AND pos < ?2");
    if (!st) return c.error();
    statement_use use(st);
    bind_text(st, 1, key);
    sqlite3_bind_int64(st, 2, pos);
    if (sqlite3_step(st) != SQLITE_ROW) return c.error();
    return static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
}

outcome<key_state> state_of(store_connection& c, std::string_view key) {
    sqlite3_stmt* st = c.prepare("SELECT list, ver FROM kv WHERE key = ?1");
    if (!st) return c.error();
    statement_use use(st);
    bind_text(st, 1, key);
    const int rc = sqlite3_step(st);
    // A key without a row is an ordinary answer, with exists false and version 0, not an error.
    if (rc == SQLITE_DONE) return key_state{};
    if (rc != SQLITE_ROW) return c.error();
    return key_state{true, sqlite3_column_int(st, 0) != 0, sqlite3_column_int64(st, 1)};
}

// SQLite makes the whole update in the first step, before handing back the RETURNING row, so one
// step is enough. The meta row must already exist: without it no row comes back and the call
// fails.
outcome<std::int64_t> next_generation(store_connection& c) {
    sqlite3_stmt* next = c.prepare("UPDATE meta SET value = value + 1 WHERE name = 'generation' RETURNING value");
    if (!next) return c.error();
    statement_use use(next);
    if (sqlite3_step(next) != SQLITE_ROW) return c.error();
    return sqlite3_column_int64(next, 0);
}

outcome<> touch_key(store_connection& c, std::string_view key, bool list, key_versions& versions) {
    const auto next = next_generation(c);
    if (!next) return next.failure();
    const std::int64_t ver = *next;
    // On an existing key the old value stays as it was; only the list mark and the version change.
    sqlite3_stmt* st = c.prepare(
        "INSERT INTO kv (key, value, list, ver) VALUES (?1, NULL, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET list = excluded.list, ver = excluded.ver");
    if (!st) return c.error();
    statement_use use(st);
    bind_text(st, 1, key);
    sqlite3_bind_int(st, 2, list ? 1 : 0);
    sqlite3_bind_int64(st, 3, ver);
    if (sqlite3_step(st) != SQLITE_DONE) return c.error();
    versions[std::string(key)] = ver;
    return {};
}

// The UPDATE creates nothing, so the key's row must exist already, and the version is left to
// touch_key.
outcome<> set_key_text(store_connection& c, std::string_view key, std::string_view text) {
    sqlite3_stmt* st = c.prepare("UPDATE kv SET value = ?2, list = 0 WHERE key = ?1");
    if (!st) return c.error();
    {
        // The inner scope ends this statement's use before the records are deleted.
        statement_use use(st);
        bind_text(st, 1, key);
        bind_text(st, 2, text);
        if (sqlite3_step(st) != SQLITE_DONE) return c.error();
    }
    if (auto r = c.run_for_key("DELETE FROM records WHERE key = ?1", key); !r) return r;
    c.record_counts().erase(std::string(key));
    return {};
}

outcome<> remove_key(store_connection& c, std::string_view key) {
    // A removal is a change of the store like any write (a copy after it must hold it).
    if (auto g = next_generation(c); !g) return g.failure();
    for (const char* sql : {"DELETE FROM kv WHERE key = ?1", "DELETE FROM records WHERE key = ?1"}) {
        if (auto r = c.run_for_key(sql, key); !r) return r;
    }
    c.record_counts().erase(std::string(key));
    return {};
}

// Counts once per key and then answers from the cache. A key missing from the cache means its
// count is not known, not that it is zero.
outcome<std::uint64_t> count_records(store_connection& c, std::string_view key) {
    auto& counts = c.record_counts();
    if (const auto it = counts.find(key); it != counts.end()) return it->second;
    sqlite3_stmt* st = c.prepare("SELECT count(*) FROM records WHERE key = ?1");
    if (!st) return c.error();
    statement_use use(st);
    bind_text(st, 1, key);
    if (sqlite3_step(st) != SQLITE_ROW) return c.error();
    const auto n = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    counts.emplace(std::string(key), n);
    return n;
}

// SQLite steps over the skipped rows to reach the offset, so the cost grows with the index. An
// index equal to the list's length or beyond it is refused.
outcome<std::int64_t> position_at(store_connection& c, std::string_view key, std::uint64_t index) {
    sqlite3_stmt* st = c.prepare("SELECT pos FROM records WHERE key = ?1 ORDER BY pos LIMIT 1 OFFSET ?2");
    if (!st) return c.error();
    statement_use use(st);
    bind_text(st, 1, key);
    sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(index));
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return refusal("posicion fuera de la lista");
    if (rc != SQLITE_ROW) return c.error();
    return sqlite3_column_int64(st, 0);
}

outcome<> insert_records(store_connection& c, std::string_view key, std::optional<std::int64_t> after,
                         std::optional<std::int64_t> before, const std::vector<std::string_view>& texts,
                         const std::vector<std::optional<double>>& hints) {
    if (texts.empty()) return {};
    const auto k = static_cast<std::int64_t>(texts.size());
    std::int64_t first = 0;
    std::int64_t step = k_gap;
    if (after && before) {
        // Shares the room evenly: between 0 and 1048576, three records get step 262144 and land at
        // 262144, 524288 and 786432. The room must be at least k + 1, as the integer division
        // would otherwise give a step of 0; renumber_records makes room.
        step = (*before - *after) / (k + 1);
        first = *after + step;
    } else if (before) {
        // Counts back so that the last new record sits one gap before the old one: two records
        // before 1048576 go to -1048576 and 0. Positions may therefore be negative.
        first = *before - k * k_gap;
    } else if (after) {
        first = *after + k_gap;
    }
    sqlite3_stmt* st = c.prepare("INSERT INTO records (key, pos, hint, text) VALUES (?1, ?2, ?3, ?4)");
    if (!st) return c.error();
    for (std::size_t j = 0; j < texts.size(); ++j) {
        statement_use use(st);
        bind_text(st, 1, key);
        sqlite3_bind_int64(st, 2, first + static_cast<std::int64_t>(j) * step);
        // hints runs parallel to texts and must be at least as long, as the index is not checked.
        bind_hint(st, 3, hints[j]);
        bind_text(st, 4, texts[j]);
        if (sqlite3_step(st) != SQLITE_DONE) return c.error();
    }
    auto& counts = c.record_counts();
    // Only a count already cached is raised; an absent one is left for count_records to read from
    // the table.
    if (const auto it = counts.find(key); it != counts.end()) it->second += texts.size();
    return {};
}

outcome<> replace_records(store_connection& c, std::string_view key, const std::vector<std::string_view>& texts,
                          const std::vector<std::optional<double>>& hints) {
    if (auto r = c.run_for_key("DELETE FROM records WHERE key = ?1", key); !r) return r;
    // The count is set to 0 before the insert, which then adds the new records to it. With no
    // texts the list simply ends empty, with a count of 0.
    c.record_counts()[std::string(key)] = 0;
    return insert_records(c, key, std::nullopt, std::nullopt, texts, hints);
}

outcome<std::vector<std::int64_t>> record_ids(store_connection& c, std::string_view key) {
    std::vector<std::int64_t> ids;
    auto listed = c.each_row("SELECT rowid FROM records WHERE key = ?1 ORDER BY pos", key, [&](sqlite3_stmt* st) {
        ids.push_back(sqlite3_column_int64(st, 0));
        return outcome<>{};
    });
    if (!listed) return listed.failure();
    return ids;
}

// Record i ends at (i + 1) * k_gap, so three records finish at 1048576, 2097152 and 3145728.
// Positions read earlier are stale afterwards, while row ids, counts and versions stay the same.
// Between the passes the list is in reverse order, so a failure there must be rolled back.
outcome<> renumber_records(store_connection& c, std::string_view key) {
    // Two passes so no two rows ever share a position on the way: first to negative places,
    // then to the final ones.
    const auto ids = record_ids(c, key);
    if (!ids) return ids.failure();
    sqlite3_stmt* up = c.prepare("UPDATE records SET pos = ?2 WHERE rowid = ?1");
    if (!up) return c.error();
    for (const int sign : {-1, 1}) {
        for (std::size_t i = 0; i < ids->size(); ++i) {
            statement_use use(up);
            sqlite3_bind_int64(up, 1, (*ids)[i]);
            sqlite3_bind_int64(up, 2, sign * static_cast<std::int64_t>(i + 1) * k_gap);
            if (sqlite3_step(up) != SQLITE_DONE) return c.error();
        }
    }
    return {};
}

// The closing bracket is added after the last flush, so a caller that empties `out` in `flush`
// still has that tail to write.
outcome<> append_records(store_connection& c, std::string_view key, list_form form, std::string& out,
                         const std::function<std::error_code()>& flush, int indent, int depth) {
    out += form == list_form::escaped ? "\"[" : "[";
    bool first = true;
    // Records leave the store with their photos inline, as they were written.
    const bool photos = key == k_photo_list_key;
    std::string scratch;
    auto r = c.each_row("SELECT text FROM records WHERE key = ?1 ORDER BY pos", key, [&](sqlite3_stmt* st) -> outcome<> {
        auto row = column_text(st, 0);
        if (photos) {
            const auto whole = record_with_photo(c, row, scratch);
            if (!whole) return whole.failure();
            row = *whole;
        }
        if (!first) out.push_back(',');
        first = false;
        switch (form) {
            case list_form::compact: out.append(row); break;
            // Only the records need escaping, as brackets and commas stand as they are in a JSON
            // string: the record {"a":1} gives "[{\"a\":1}]".
            case list_form::escaped: append_json_escaped(out, row); break;
            case list_form::laid_out:
                json_text::append_line(out, indent, depth + 1);
                json_text::append_indented(out, row, indent, depth + 1);
                break;
        }
        if (flush) {
            if (const auto ec = flush()) return os_refusal(ec);
        }
        return {};
    });
    if (!r) return r;
    // An empty list skips this line break and stays "[]", as JSON.stringify writes it.
    if (form == list_form::laid_out && !first) json_text::append_line(out, indent, depth);
    out += form == list_form::escaped ? "]\"" : "]";
    return {};
}

outcome<> each_key(store_connection& c, const std::function<outcome<>(const stored_key&)>& visit) {
    // The first shape is read without the list and ver columns; zeros take their place, so its
    // keys all come out as texts at version 0.
    sqlite3_stmt* keys = c.prepare(c.first_shape() ? "SELECT key, value, 0, 0 FROM kv ORDER BY rowid"
                                                   : "SELECT key, value, list, ver FROM kv ORDER BY rowid");
    if (!keys) return c.error();
    statement_use use(keys);
    int rc;
    while ((rc = sqlite3_step(keys)) == SQLITE_ROW) {
        // The key and text point into SQLite's memory for this row, so a visitor that keeps them
        // past its call must copy them.
        const stored_key k{column_text(keys, 0), column_text(keys, 1), sqlite3_column_int(keys, 2) != 0,
                           sqlite3_column_int64(keys, 3)};
        if (auto r = visit(k); !r) return r;
    }
    if (rc != SQLITE_DONE) return c.error();
    return {};
}

}  // namespace velk
