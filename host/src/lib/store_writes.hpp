// The write operations of store_write, one function each (see write_op_specs for their fields),
// applied inside the transaction of the batch they came in. A change of some records of a list
// names the version it was measured against and fails as a conflict when the key has moved on.
#pragma once

#include "lib/import_reader.hpp"
#include "lib/store_records.hpp"

#include <nlohmann/json.hpp>

namespace velk {

// Who asks for a write: the owner (a page holding the owner's session, or the host itself), or a
// page without it, which may make only the changes the cashier's table allows (see
// cashier_change in store_contract.hpp); any other is refused as the owner's.
enum class writer { owner, cashier };

// Checks `op` against its declaration and applies it; the versions of the keys it touches go
// into `versions`.
outcome<> apply_write_op(store_connection& c, const nlohmann::json& op, key_versions& versions, writer who = writer::owner);
// A batch of operations in one transaction: every one of them, or none. Each is judged against
// the store as the operations before it left it; a change of a key the batch changed already may
// name the version the key had when the batch began.
outcome<key_versions> write_batch(store_connection& c, const nlohmann::json& ops, writer who = writer::owner);
// An import checked whole, in one transaction: every key it brings replaced, its photos kept, and
// the photos no record refers to any more let go.
outcome<key_versions> write_import(store_connection& c, const prepared_import& import);
// Photos no record refers to any more let go, when the store can be written (the page's first
// load: a picture chosen and never saved, one an edit replaced).
outcome<> tidy_photos(store_connection& c);
// Keeps a number of the host's own beside the store.
outcome<> write_meta(store_connection& c, std::string_view name, std::int64_t value);
// Records put at index `at` of a list that holds `count`, spreading the positions out again when
// there is no room between the neighbours.
outcome<> place_records(store_connection& c, std::string_view key, std::uint64_t at, std::uint64_t count,
                        const std::vector<std::string_view>& texts, const std::vector<std::optional<double>>& hints);
// Moves a key's stored text (a list's as its whole text) into the table of texts kept aside.
outcome<> set_key_aside(store_connection& c, std::string_view key, std::int64_t now_ms);

}  // namespace velk
