// The contract between the host and the page as one JSON document: every command of the table
// (its lane, whether only the page holding the store may run it, its arguments and their kinds),
// the store's keys and write operations, and the status each kind of error travels with. The
// document's client and its test bridge are checked against this, so a command, an argument kind,
// a list key or a write operation added on one side only fails a test instead of a sale.
#pragma once

#include "lib/command_table.hpp"

#include <nlohmann/json.hpp>

namespace velk {

nlohmann::ordered_json describe_contract(const command_table& table);

}  // namespace velk
