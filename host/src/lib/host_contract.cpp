/*
 * Copies names, limits and statuses out of the command table and the store's constant lists into a
 * single JSON object, keeping no state of its own, so an entry added to those tables appears here
 * without an edit. The ordered JSON type keeps members as inserted, so equal tables give equal
 * text.
 */
#include "lib/host_contract.hpp"

#include "lib/command_result.hpp"
#include "lib/store_contract.hpp"

namespace velk {

nlohmann::ordered_json describe_contract(const command_table& table) {
    using ordered = nlohmann::ordered_json;
    ordered commands = ordered::object();
    for (const auto& [name, entry] : table.entries()) {
        commands[name] = {{"lane", lane_id_name(entry.lane)},
                          {"access", access_name(entry.who)},
                          {"args", describe_fields(entry.args)},
                          {"max_body", body_limit(entry.body)}};
    }
    ordered lists = ordered::array();
    for (const auto k : k_list_keys) lists.push_back(k);
    ordered ops = ordered::object();
    for (const auto& op : write_op_specs()) ops[op.name] = describe_fields(op.fields);
    // What a page without the owner's session may do with the keys it holds (see store_contract).
    ordered cashier_writes = ordered::object();
    for (const auto& k : k_cashier_keys) cashier_writes[std::string(k.key)] = cashier_change_name(k.change);
    ordered withheld = ordered::array();
    for (const auto k : k_withheld_keys) withheld.push_back(k);
    ordered errors = ordered::object();
    for (const auto k : k_failure_kinds) {
        errors[std::string(result_kind_id(k))] = http_status(k);
    }
    // Each object here is a braced list of pairs that begin with a string, which is how nlohmann
    // tells it from an array; an element of another form would make it one.
    return {{"commands", commands},
            {"store",
             {{"key_prefix", k_store_key_prefix},
              {"list_keys", lists},
              {"write_ops", ops},
              {"cashier", {{"writes", cashier_writes}, {"withheld", withheld}}}}},
            {"errors", errors}};
}

}  // namespace velk
