// The store read back: the page's first load, a part of a long list after it (by position, or the
// records of a span of moments), and the files built from the rows (a copy's members, an export)
// piece by piece, never the whole store in memory at once.
#pragma once

#include "lib/store_sql.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velk {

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

// Which keys a load answers: with `only`, those alone; keys `withheld` are answered by their
// version alone, marked "oculta" (the page then knows they exist and never stores a default over
// them), for a page that may not read them.
struct load_scope {
    std::optional<std::vector<std::string>> only;
    bool withhold_owners = false;  // the keys withheld from the cashier (k_withheld_keys)
};

// The answer of store_load: every key with its version, a list's front up to its last record
// at or after the moment `partial` gives for it, or without a moment, and at least its first (all
// of it otherwise).
outcome<std::string> load_answer(store_connection& c, const std::map<std::string, double>& partial,
                                 const load_scope& scope = {});
// One key's stored text; nothing when it is absent (or a list).
outcome<std::optional<std::string>> read_key_text(store_connection& c, std::string_view key);
// A number the host keeps for itself beside the store; nothing when it has none.
outcome<std::optional<std::int64_t>> read_meta(store_connection& c, std::string_view name);
// The answer of store_rows.
outcome<std::string> rows_answer(store_connection& c, std::string_view key, std::uint64_t from, std::uint64_t count);
// A span of moments: from `from` on, before `to`.
struct period_bounds {
    double from = 0;
    double to = 0;
};
// The answer of store_period: the records of a list whose moment lies in `period`, at index
// `from` or after it, in the list's order, at most `count` of them, each with its index in the
// list ("i") at the version answered ("v"), and how many more of the period follow them ("r").
// Records without a moment belong to no period.
outcome<std::string> period_answer(store_connection& c, std::string_view key, const period_bounds& period,
                                   std::uint64_t from, std::uint64_t count);
// The members of a copy; answers how many writes the store had taken when it was read.
outcome<std::int64_t> write_snapshot_members(store_connection& c, const nlohmann::ordered_json& extra, const text_sink& sink);
outcome<> write_export(store_connection& c, const export_layout& layout, const text_sink& sink);

}  // namespace velk
