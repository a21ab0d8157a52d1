#include "lib/host_contract.hpp"

#include "lib/command_result.hpp"
#include "lib/store_contract.hpp"

namespace velk {

nlohmann::ordered_json describe_contract(const command_table& table) {
    using ordered = nlohmann::ordered_json;
    ordered commands = ordered::object();
    for (const auto& [name, entry] : table.entries()) {
        commands[name] = {{"lane", lane_id_name(entry.lane)},
                          {"owner_only", entry.owner_only},
                          {"args", describe_fields(entry.args)},
                          {"max_body", body_limit(entry.body)}};
    }
    ordered lists = ordered::array();
    for (const auto k : k_list_keys) lists.push_back(k);
    ordered ops = ordered::object();
    for (const auto& op : write_op_specs()) ops[op.name] = describe_fields(op.fields);
    ordered errors = ordered::object();
    for (const auto k : k_failure_kinds) {
        errors[std::string(result_kind_id(k))] = http_status(k);
    }
    return {{"commands", commands},
            {"store", {{"key_prefix", k_store_key_prefix}, {"list_keys", lists}, {"write_ops", ops}}},
            {"errors", errors}};
}

}  // namespace velk
