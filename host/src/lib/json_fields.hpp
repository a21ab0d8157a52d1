// Named fields of a JSON object and the kind each must have: a command's arguments and the
// fields of a write operation are declared this way, checked the same way before anything runs,
// and written out the same way for the page to be checked against.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// `number` is any finite JSON number (a size in millimetres); `count` a whole one from 0. `bytes`
// is a file the page sends as it is, beside the JSON arguments (see bridge_script.hpp): never a
// JSON member, so the JSON checks pass it by and the call's carrier checks it.
enum class arg_kind { text, count, number, object, list, bytes };

struct arg_spec {
    std::string name;
    arg_kind kind;
    bool optional = false;
};

// A whole number from 0 (the JSON reader makes one unsigned; one built in the program may be signed).
template <typename Json>
bool is_count(const Json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.template get<std::int64_t>() >= 0);
}

// Whether `v` is of that kind.
bool fits(arg_kind kind, const nlohmann::json& v);
bool fits(arg_kind kind, const nlohmann::ordered_json& v);

// The kind's name in the written declaration ("text", "count", …), and the kind of a name.
std::string_view kind_id(arg_kind kind);
std::optional<arg_kind> kind_of_id(std::string_view id);

// The first field of `specs` that `object` lacks (and needs) or holds with the wrong kind, said
// as `"name" falta o no es <kind>`; nothing when every field fits. A value that is not an object
// holds none of them.
std::optional<std::string> first_misfit(const std::vector<arg_spec>& specs, const nlohmann::json& object);
std::optional<std::string> first_misfit(const std::vector<arg_spec>& specs, const nlohmann::ordered_json& object);

// The specs as the declaration writes them: [{"name", "kind", "optional"}, …] in their order.
nlohmann::ordered_json describe_fields(const std::vector<arg_spec>& specs);

}  // namespace velk
