#include "lib/store_writes.hpp"

#include "lib/json_text.hpp"
#include "lib/sale_stock.hpp"
#include "lib/store_contract.hpp"
#include "lib/store_photos.hpp"
#include "lib/store_schema.hpp"

#include <sqlite3.h>

#include <cmath>
#include <deque>
#include <map>

namespace velk {

namespace {

using json = nlohmann::json;
using hint_list = std::vector<std::optional<double>>;

// A value that is not a number, or not a finite one, gives no moment, which bind_hint stores as
// NULL.
std::optional<double> hint_of(const json& h) {
    if (h.is_number()) {
        const double d = h.get<double>();
        if (std::isfinite(d)) return d;
    }
    return std::nullopt;
}

std::uint64_t index_field(const json& op, const char* name) { return op.at(name).get<std::uint64_t>(); }

// The record texts of an op, each checked to be one JSON value, and their moments (a shorter list
// of moments leaves the rest without one).
struct op_records {
    // Views into the operation's JSON or into `owned`, so both must live until the records are
    // stored.
    std::vector<std::string_view> texts;
    hint_list hints;
    // A deque, since adding at its end or moving it whole leaves its strings where they are; a
    // growing vector would move them and leave views in `texts` dangling.
    std::deque<std::string> owned;  // records rewritten with their photos apart
};
outcome<op_records> records_of(store_connection& c, const json& op) {
    const auto& rows = op.at("rows");
    op_records out;
    out.texts.reserve(rows.size());
    for (const auto& r : rows) {
        if (!r.is_string()) return refusal("un registro no es un texto");
        const auto& t = r.get_ref<const std::string&>();
        if (!json_text::is_valid(t)) return refusal("un registro no es JSON valido");
        out.texts.emplace_back(t);
    }
    out.hints.assign(out.texts.size(), std::nullopt);
    if (const auto h = op.find("hints"); h != op.end()) {
        // Both bounds matter: two records with three moments use the first two, and three records
        // with two moments leave the third without one.
        for (std::size_t i = 0; i < out.texts.size() && i < h->size(); ++i) out.hints[i] = hint_of((*h)[i]);
    }
    if (auto r = take_photos_out(c, op.at("key").get_ref<const std::string&>(), out.texts, out.owned); !r) return r.failure();
    return out;
}

outcome<> write_del(store_connection& c, const json&, const std::string& key, key_versions& versions) {
    if (auto r = remove_key(c, key); !r) return r;
    versions[key] = 0;
    return {};
}

outcome<> write_set(store_connection& c, const json& op, const std::string& key, key_versions& versions) {
    const auto& t = op.at("text").get_ref<const std::string&>();
    // A list's text is kept as its records; one that is not a list stays a text (the page shows
    // it as damaged rather than lose it).
    if (is_list_key(key)) {
        // The items are views into `t`, and so into the operation, which must stay alive until
        // they are stored.
        if (auto items = json_text::split_list(t)) {
            if (auto r = touch_key(c, key, true, versions); !r) return r;
            std::deque<std::string> owned;
            if (auto r = take_photos_out(c, key, *items, owned); !r) return r;
            // Moments for the records, when the page sent one for each (an import): the next
            // start then loads only the recent ones.
            hint_list hints(items->size());
            // Stricter than records_of: three records sent with two moments are all stored without
            // one.
            if (const auto h = op.find("hints"); h != op.end() && h->size() == items->size()) {
                for (std::size_t i = 0; i < hints.size(); ++i) hints[i] = hint_of((*h)[i]);
            }
            return replace_records(c, key, *items, hints);
        }
    }
    // Reached by ordinary keys and by a list key whose text did not split. The key is then held as
    // a text, and later changes to parts of it are answered as a conflict.
    if (auto r = touch_key(c, key, false, versions); !r) return r;
    return set_key_text(c, key, t);
}

// Replaces the whole list without comparing a base version, so the last write wins. The records
// are checked before the key is touched.
outcome<> write_rows(store_connection& c, const json& op, const std::string& key, key_versions& versions) {
    if (!is_list_key(key)) return refusal(not_a_list(key));
    const auto records = records_of(c, op);
    if (!records) return records.failure();
    if (auto r = touch_key(c, key, true, versions); !r) return r;
    return replace_records(c, key, records->texts, records->hints);
}

// A change of some records, measured against the version the key has now: the key's state and
// how many records its list holds.
struct measured_list {
    key_state state;
    std::uint64_t count = 0;
};
outcome<measured_list> measured(store_connection& c, const json& op, const std::string& key) {
    if (!is_list_key(key)) return refusal(not_a_list(key));
    auto s = state_of(c, key);
    if (!s) return s.failure();
    // If the page read version 7 and the store now has 8, its positions may name other records, so
    // the change is refused. A list key held as a text has no records to change and is a conflict
    // whatever its version; a key not stored still has to match the version state_of gives it.
    if (index_field(op, "base") != static_cast<std::uint64_t>(s->version) || (s->exists && !s->list)) {
        return version_conflict("version: \"" + key + "\" cambio desde que se leyo");
    }
    const auto count = count_records(c, key);
    if (!count) return count.failure();
    return measured_list{*s, *count};
}

// The same, with the records the change brings.
struct measured_change {
    measured_list list;
    op_records records;
};
outcome<measured_change> measured_with_records(store_connection& c, const json& op, const std::string& key) {
    // The version is compared first, so a stale change is answered as a conflict before its
    // records are read.
    auto list = measured(c, op, key);
    if (!list) return list.failure();
    auto records = records_of(c, op);
    if (!records) return records.failure();
    return measured_change{*list, std::move(*records)};
}

// Moments for records stored before the store kept them (an older version's list), for its first
// records (those the page holds; the others keep theirs): they do not change what the list holds,
// so the version stays.
outcome<> write_hints(store_connection& c, const json& op, const std::string& key, key_versions& versions) {
    const auto list = measured(c, op, key);
    if (!list) return list.failure();
    const auto& h = op.at("hints");
    if (h.size() > list->count) return refusal("\"hints\" no cuadra con la lista");
    const auto ids = record_ids(c, key);
    if (!ids) return ids.failure();
    sqlite3_stmt* up = c.prepare("UPDATE records SET hint = ?2 WHERE rowid = ?1");
    if (!up) return c.error();
    for (std::size_t i = 0; i < h.size(); ++i) {
        statement_use use(up);
        sqlite3_bind_int64(up, 1, (*ids)[i]);
        bind_hint(up, 2, hint_of(h[i]));
        if (sqlite3_step(up) != SQLITE_DONE) return c.error();
    }
    versions[key] = list->state.version;
    return {};
}

// Records replaced in place: positions stay.
outcome<> write_put(store_connection& c, const json& op, const std::string& key, key_versions& versions) {
    const auto change = measured_with_records(c, op, key);
    if (!change) return change.failure();
    const auto& records = change->records;
    const auto& at = op.at("at");
    if (at.size() != records.texts.size()) return refusal("\"at\" no cuadra con \"rows\"");
    sqlite3_stmt* up = c.prepare("UPDATE records SET text = ?3, hint = ?4 WHERE key = ?1 AND pos = ?2");
    if (!up) return c.error();
    for (std::size_t j = 0; j < records.texts.size(); ++j) {
        // Indexes count from 0, so in a list of 5 the last is 4. A refusal here leaves the earlier
        // records updated until the caller rolls the transaction back.
        if (!is_count(at[j]) || at[j].get<std::uint64_t>() >= change->list.count) return refusal("posicion fuera de la lista");
        // Stored positions may have gaps, so the index is turned into the record's own `pos`: with
        // positions 10, 20 and 30, index 1 is 20.
        const auto pos = position_at(c, key, at[j].get<std::uint64_t>());
        if (!pos) return pos.failure();
        statement_use use(up);
        bind_text(up, 1, key);
        sqlite3_bind_int64(up, 2, *pos);
        bind_text(up, 3, records.texts[j]);
        bind_hint(up, 4, records.hints[j]);
        if (sqlite3_step(up) != SQLITE_DONE) return c.error();
    }
    // The list is as long as before, so the cached count stays and only the key is touched.
    return touch_key(c, key, true, versions);
}

// A run of records removed and others put in its place.
outcome<> write_splice(store_connection& c, const json& op, const std::string& key, key_versions& versions) {
    const auto change = measured_with_records(c, op, key);
    if (!change) return change.failure();
    const auto& records = change->records;
    const auto count = change->list.count;
    const auto at = index_field(op, "at");
    const auto remove = index_field(op, "remove");
    // Subtracting avoids at + remove wrapping past 64 bits, and the first test keeps count - at
    // from going below zero. With 10 records and `at` 8, removing 2 fits and removing 3 does not;
    // `at` 10 with 0 removed appends.
    if (at > count || remove > count - at) return refusal("rango fuera de la lista");
    if (remove > 0) {
        const auto first = position_at(c, key, at);
        if (!first) return first.failure();
        // BETWEEN includes both ends, so removing 2 at index 8 runs from 8 to 9. Removing nothing
        // would give an end before the start, which is why this block is skipped then.
        const auto last = position_at(c, key, at + remove - 1);
        if (!last) return last.failure();
        sqlite3_stmt* del = c.prepare("DELETE FROM records WHERE key = ?1 AND pos BETWEEN ?2 AND ?3");
        if (!del) return c.error();
        statement_use use(del);
        bind_text(del, 1, key);
        sqlite3_bind_int64(del, 2, *first);
        sqlite3_bind_int64(del, 3, *last);
        if (sqlite3_step(del) != SQLITE_DONE) return c.error();
        // The DELETE goes straight to the table, so the cached count is lowered by hand.
        c.record_counts()[key] = count - remove;
    }
    // The length passed is the one after the removal: with 10 records, `at` 3 and 2 removed, the
    // new ones go between old records 2 and 5, at index 3 of the 8 left.
    if (auto r = place_records(c, key, at, count - remove, records.texts, records.hints); !r) return r;
    return touch_key(c, key, true, versions);
}

using op_fn = outcome<> (*)(store_connection&, const json&, const std::string&, key_versions&);

// One function per declared operation.
const std::map<std::string, op_fn, std::less<>>& op_functions() {
    // Each name must also be known to find_write_op: apply_write_op refuses one found in only one
    // of the two places.
    static const std::map<std::string, op_fn, std::less<>> fns = {
        {"set", write_set}, {"del", write_del}, {"rows", write_rows},
        {"put", write_put}, {"splice", write_splice}, {"hints", write_hints},
    };
    return fns;
}

// The text of the record at `index` of a list.
outcome<std::string> record_text_at(store_connection& c, std::string_view key, std::uint64_t index) {
    const auto pos = position_at(c, key, index);
    if (!pos) return pos.failure();
    sqlite3_stmt* st = c.prepare("SELECT text FROM records WHERE key = ?1 AND pos = ?2");
    if (!st) return c.error();
    statement_use use(st);
    bind_text(st, 1, key);
    sqlite3_bind_int64(st, 2, *pos);
    if (sqlite3_step(st) != SQLITE_ROW) return c.error();
    return std::string(column_text(st, 0));
}

// A variant's stock as the page reads it (Number(), 0 when that is not finite).
double stock_of(const json& variant) {
    const auto s = variant.find("stock");
    const double v = sale_stock::js_number(s == variant.end() ? sale_stock::member() : sale_stock::member(*s));
    return std::isfinite(v) ? v : 0;
}

// Whether `after` is the record `before` with nothing changed but the stock of its variants, and
// that only lowered: what a sale does to a product.
bool only_stock_lowered(std::string_view before, std::string_view after) {
    json b = json::parse(before, nullptr, false);
    json a = json::parse(after, nullptr, false);
    if (!b.is_object() || !a.is_object()) return false;
    const auto vb = b.find("variants");
    const auto va = a.find("variants");
    if ((vb == b.end()) != (va == a.end())) return false;
    if (vb != b.end()) {
        if (!vb->is_array() || !va->is_array() || vb->size() != va->size()) return b == a;
        for (std::size_t i = 0; i < vb->size(); ++i) {
            auto& x = (*vb)[i];
            auto& y = (*va)[i];
            if (!x.is_object() || !y.is_object()) continue;
            if (stock_of(y) > stock_of(x)) return false;
            x.erase("stock");
            y.erase("stock");
        }
    }
    return b == a;
}

std::string cashier_refusal(std::string_view key) {
    std::string why = "Solo el dueño cambia \"";
    why += key;
    return why + "\": entra con el PIN del dueño.";
}

// Whether a page without the owner's session may make `op` (already checked against its
// declaration) on the store as it is now. A change that will fail anyway (a stale version, a
// position past the end) is let through to fail as what it is.
outcome<> cashier_may(store_connection& c, const json& op, std::string_view kind, const std::string& key) {
    if (withheld_from_cashier(key)) return owner_only(cashier_refusal(key));
    if (kind == "hints") return {};
    const auto state = state_of(c, key);
    if (!state) return state.failure();
    // The first value of a key nobody stored yet: the defaults of a first start.
    if (!state->exists && (kind == "set" || kind == "rows")) return {};
    switch (cashier_change_of(key)) {
        case cashier_change::any:
            if (kind == "set" || kind == "del") return {};
            break;
        case cashier_change::front:
            if (kind == "splice" && index_field(op, "at") == 0 && index_field(op, "remove") == 0) return {};
            break;
        case cashier_change::stock: {
            if (kind != "put") break;
            if (index_field(op, "base") != static_cast<std::uint64_t>(state->version)) return {};
            const auto count = count_records(c, key);
            if (!count) return count.failure();
            const auto& at = op.at("at");
            const auto& rows = op.at("rows");
            if (at.size() != rows.size()) return {};
            bool stock_only = true;
            for (std::size_t j = 0; j < at.size() && stock_only; ++j) {
                if (!is_count(at[j]) || at[j].get<std::uint64_t>() >= *count || !rows[j].is_string()) return {};
                const auto stored = record_text_at(c, key, at[j].get<std::uint64_t>());
                if (!stored) return stored.failure();
                stock_only = only_stock_lowered(*stored, rows[j].get_ref<const std::string&>());
            }
            if (stock_only) return {};
            break;
        }
        case cashier_change::none: break;
    }
    return owner_only(cashier_refusal(key));
}

// A key's stored text, a list's as "[records]"; nothing for a key not stored.
outcome<std::optional<std::string>> stored_text(store_connection& c, std::string_view key) {
    const auto state = state_of(c, key);
    if (!state) return state.failure();
    // An empty optional means a key not stored, which set_key_aside tells apart from a key stored
    // with an empty text.
    if (!state->exists) return std::optional<std::string>();
    std::string text;
    if (state->list) {
        if (auto r = append_records(c, key, list_form::compact, text); !r) return r.failure();
    } else {
        auto r = c.each_row("SELECT value FROM kv WHERE key = ?1", key, [&](sqlite3_stmt* st) {
            // Copied here, since the view ends when each_row steps on.
            text = column_text(st, 0);
            return outcome<>{};
        });
        if (!r) return r.failure();
    }
    return std::optional<std::string>(std::move(text));
}

}  // namespace

// Puts records at index `at` of a list holding `count`, using the positions free between its
// neighbours. An end of the list has a neighbour on one side only, and an empty list has none.
outcome<> place_records(store_connection& c, std::string_view key, std::uint64_t at, std::uint64_t count,
                        const std::vector<std::string_view>& texts, const std::vector<std::optional<double>>& hints) {
    // The records on either side of the place, by position.
    struct sides {
        std::optional<std::int64_t> after, before;
    };
    const auto neighbours = [&]() -> outcome<sides> {
        sides s;
        if (at > 0) {
            auto p = position_at(c, key, at - 1);
            if (!p) return p.failure();
            s.after = *p;
        }
        if (at < count) {
            auto p = position_at(c, key, at);
            if (!p) return p.failure();
            s.before = *p;
        }
        return s;
    };
    auto around = neighbours();
    if (!around) return around.failure();
    // Neighbours at 10 and 14 leave 11, 12 and 13 free: three texts fit, since 4 is more than 3,
    // but four do not and the list is renumbered. With a neighbour on one side only, no gap can be
    // too small.
    if (around->after && around->before &&
        *around->before - *around->after <= static_cast<std::int64_t>(texts.size())) {
        if (auto r = renumber_records(c, key); !r) return r;
        // Renumbering moves the records, so the positions read before no longer hold.
        around = neighbours();
        if (!around) return around.failure();
    }
    return insert_records(c, key, around->after, around->before, texts, hints);
}

outcome<> apply_write_op(store_connection& c, const json& op, key_versions& versions, writer who) {
    if (!op.is_object()) return refusal("operacion invalida");
    const auto name = op.find("op");
    if (name == op.end() || !name->is_string()) return refusal("operacion invalida: falta \"op\"");
    const auto& kind = name->get_ref<const std::string&>();
    const auto* spec = find_write_op(kind);
    const auto fn = op_functions().find(kind);
    if (!spec || fn == op_functions().end()) return refusal("operacion desconocida: " + kind);
    if (auto misfit = first_misfit(spec->fields, op)) return refusal("operacion invalida (" + kind + "): " + *misfit);
    const auto& key = op.at("key").get_ref<const std::string&>();
    if (!key_allowed(key)) return refusal(refused_key(key));
    if (who == writer::cashier) {
        if (auto r = cashier_may(c, op, kind, key); !r) return r;
    }
    return fn->second(c, op, key, versions);
}

outcome<key_versions> write_batch(store_connection& c, const json& ops, writer who) {
    if (auto r = open_store(c, store_access::write); !r) return r.failure();
    key_versions versions;
    transaction tx(c.handle(), "BEGIN IMMEDIATE");
    if (!tx.open()) return c.error();
    // The version each key had when the batch began. A page measures every change of a request
    // against what it last heard of the key, each on the list as the changes before it in the
    // request leave it: a change of a key the batch has changed already, measured against that
    // version, is measured against the key as those changes left it.
    std::map<std::string, std::int64_t, std::less<>> began;
    json rebased;
    for (const auto& op : ops) {
        const json* measured_op = &op;
        if (op.is_object() && op.contains("key") && op["key"].is_string()) {
            const auto& key = op["key"].get_ref<const std::string&>();
            if (const auto b = began.find(key); b == began.end()) {
                const auto state = state_of(c, key);
                if (!state) return state.failure();
                began.emplace(key, state->exists ? state->version : 0);
            } else if (const auto now = versions.find(key);
                       now != versions.end() && op.contains("base") && is_count(op["base"]) &&
                       op["base"].get<std::uint64_t>() == static_cast<std::uint64_t>(b->second)) {
                rebased = op;
                rebased["base"] = now->second;
                measured_op = &rebased;
            }
        }
        if (auto r = apply_write_op(c, *measured_op, versions, who); !r) {
            c.record_counts().clear();  // the rollback undoes what the cache counted
            return r.failure();
        }
    }
    if (!tx.commit()) {
        c.record_counts().clear();
        return c.error();
    }
    return versions;
}

outcome<key_versions> write_import(store_connection& c, const prepared_import& import) {
    if (auto r = open_store(c, store_access::write); !r) return r.failure();
    key_versions versions;
    transaction tx(c.handle(), "BEGIN IMMEDIATE");
    if (!tx.open()) return c.error();
    const auto write_all = [&]() -> outcome<> {
        for (const auto& [hash, data_url] : import.photos) {
            if (auto r = keep_photo(c, hash, data_url); !r) return r;
        }
        for (const auto& k : import.keys) {
            if (!key_allowed(k.key)) return refusal(refused_key(k.key));
            // Records that come already split bring their own moments and are stored as given,
            // without take_photos_out.
            if (k.list) {
                if (auto r = touch_key(c, k.key, true, versions); !r) return r;
                const std::vector<std::string_view> texts(k.records.begin(), k.records.end());
                if (auto r = replace_records(c, k.key, texts, k.hints); !r) return r;
                continue;
            }
            // A text brought for a list key is kept as its records when it is a list, as a
            // write of the text would keep it.
            if (is_list_key(k.key)) {
                if (auto items = json_text::split_list(k.text)) {
                    if (auto r = touch_key(c, k.key, true, versions); !r) return r;
                    std::deque<std::string> owned;
                    if (auto r = take_photos_out(c, k.key, *items, owned); !r) return r;
                    // A text brings no moments, so its records are all stored without one.
                    if (auto r = replace_records(c, k.key, *items, hint_list(items->size())); !r) return r;
                    continue;
                }
            }
            if (auto r = touch_key(c, k.key, false, versions); !r) return r;
            if (auto r = set_key_text(c, k.key, k.text); !r) return r;
        }
        // Runs last, when the imported lists are in place: sooner, it could drop photos kept above
        // that no stored record uses yet.
        return forget_unused_photos(c);
    };
    if (auto r = write_all(); !r || !tx.commit()) {
        c.record_counts().clear();  // the rollback undoes what the cache counted
        // A true `r` here means the writing went well and COMMIT failed, so SQLite has the reason;
        // otherwise the writing's own failure is passed on.
        return r ? c.error() : r.failure();
    }
    return versions;
}

outcome<> tidy_photos(store_connection& c) {
    if (auto r = open_store(c, store_access::write); !r) return r;
    // Holding the write lock keeps another connection from storing a record that uses a photo
    // while the unused ones are being dropped.
    transaction tx(c.handle(), "BEGIN IMMEDIATE");
    if (!tx.open()) return c.error();
    if (auto r = forget_unused_photos(c); !r) return r;
    if (!tx.commit()) return c.error();
    return {};
}

outcome<> write_meta(store_connection& c, std::string_view name, std::int64_t value) {
    if (auto r = open_store(c, store_access::write); !r) return r;
    // One statement either adds the name or replaces its value, so no explicit transaction is
    // needed around it.
    sqlite3_stmt* st = c.prepare("INSERT INTO meta (name, value) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET value = excluded.value");
    if (!st) return c.error();
    statement_use use(st);
    bind_text(st, 1, name);
    sqlite3_bind_int64(st, 2, value);
    if (sqlite3_step(st) != SQLITE_DONE) return c.error();
    return {};
}

// Moves a key's text to the `aside` table and removes the key, in one transaction so that a
// failure between the two steps leaves the key where it was.
outcome<> set_key_aside(store_connection& c, std::string_view key, std::int64_t now_ms) {
    if (!key_allowed(key)) return refusal(refused_key(key));
    if (auto r = open_store(c, store_access::write); !r) return r;
    transaction tx(c.handle(), "BEGIN IMMEDIATE");
    if (!tx.open()) return c.error();
    const auto text = stored_text(c, key);
    if (!text) return text.failure();
    // A key not stored is a success with nothing to move; `tx` ends the transaction, which has
    // written nothing.
    if (!*text) return {};
    sqlite3_stmt* ins = c.prepare("INSERT INTO aside (key, text, ts) VALUES (?1, ?2, ?3)");
    if (!ins) return c.error();
    {
        statement_use use(ins);
        bind_text(ins, 1, key);
        bind_text(ins, 2, **text);
        sqlite3_bind_int64(ins, 3, now_ms);
        if (sqlite3_step(ins) != SQLITE_DONE) return c.error();
    }
    if (auto r = remove_key(c, key); !r) return r;
    if (!tx.commit()) {
        c.record_counts().clear();
        return c.error();
    }
    return {};
}

}  // namespace velk
