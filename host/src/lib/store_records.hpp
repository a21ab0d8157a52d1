// The rows behind the store's keys: each key's row (a text, or the mark of a list, with the
// key's version) and each list's records in order of position. The writes, the schema's
// migration and the reads all go through these steps, inside a transaction their caller holds.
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

// The versions of the keys a batch of writes touched.
using key_versions = std::map<std::string, std::int64_t>;

struct key_state {
    bool exists = false;
    bool list = false;
    std::int64_t version = 0;
};
outcome<key_state> state_of(store_connection& c, std::string_view key);

// The store's count of writes, moved on by one; every write gives its keys that version.
outcome<std::int64_t> next_generation(store_connection& c);
// Gives `key` a new version (creating its row) and marks it a list or a text.
outcome<> touch_key(store_connection& c, std::string_view key, bool list, key_versions& versions);
// A key's text; its records, if it was a list, go.
outcome<> set_key_text(store_connection& c, std::string_view key, std::string_view text);
outcome<> remove_key(store_connection& c, std::string_view key);

outcome<std::uint64_t> count_records(store_connection& c, std::string_view key);
// The position of the record at `index` of the list.
outcome<std::int64_t> position_at(store_connection& c, std::string_view key, std::uint64_t index);
// Records put between the positions `after` and `before` (either end open), each with its moment.
outcome<> insert_records(store_connection& c, std::string_view key, std::optional<std::int64_t> after,
                         std::optional<std::int64_t> before, const std::vector<std::string_view>& texts,
                         const std::vector<std::optional<double>>& hints);
// A list's records replaced by these.
outcome<> replace_records(store_connection& c, std::string_view key, const std::vector<std::string_view>& texts,
                          const std::vector<std::optional<double>>& hints);
// The row ids of a list's records in their order.
outcome<std::vector<std::int64_t>> record_ids(store_connection& c, std::string_view key);
// Spreads a list's positions out again, keeping their order.
outcome<> renumber_records(store_connection& c, std::string_view key);

// The catalogue's records by their "id": an index SQLite keeps itself on the id it reads in each
// product's text (nothing for a text it does not take for JSON), so every writer of the file keeps
// it in step, earlier versions of this program included. Made where a store lacks it.
inline constexpr std::string_view k_catalogue_key = "raruzu_productos";
const std::string& catalogue_id_index_sql();
// A record found by its id: its row, its position in the list and its text.
struct found_record {
    std::int64_t rowid = 0;
    std::int64_t pos = 0;
    std::string text;
};
// The catalogue's records whose id SQLite reads as `id` (SQLite reads true and false as 1 and 0,
// and compares numbers by value), in no set order; nothing when `id` cannot be looked up so
// (null, a list or an object). The caller checks each record's id as it reads ids itself.
outcome<std::optional<std::vector<found_record>>> catalogue_records_with_id(store_connection& c, const nlohmann::json& id);
// How many of the list's records come before the position `pos`: the index of the record there.
outcome<std::uint64_t> index_of_position(store_connection& c, std::string_view key, std::int64_t pos);

// How a list's records are written: "[a,b]" as stored, that text escaped as a JSON string, or
// laid out as JSON.stringify(value, null, indent) lays it out `depth` levels deep. Photos kept
// apart go back inline in each form.
enum class list_form { compact, escaped, laid_out };
// Appends a list key's records to `out` in their order, calling `flush` after each.
outcome<> append_records(store_connection& c, std::string_view key, list_form form, std::string& out,
                         const std::function<std::error_code()>& flush = {}, int indent = 0, int depth = 0);

struct stored_key {
    std::string_view key;
    std::string_view text;  // empty for a list
    bool list;
    std::int64_t version;
};
// Visits every stored key in store order until `visit` fails.
outcome<> each_key(store_connection& c, const std::function<outcome<>(const stored_key&)>& visit);

}  // namespace velk
