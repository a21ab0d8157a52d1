#include "lib/command_table.hpp"

#include <cmath>

namespace velk {

namespace {

const char* kind_name(arg_kind k) {
    switch (k) {
        case arg_kind::text: return "un texto";
        case arg_kind::count: return "un entero no negativo";
        case arg_kind::number: return "un numero";
        case arg_kind::object: return "un objeto";
        case arg_kind::list: return "una lista";
    }
    return "";
}

bool fits(arg_kind k, const nlohmann::ordered_json& v) {
    switch (k) {
        case arg_kind::text: return v.is_string();
        case arg_kind::count: return v.is_number_unsigned();
        // The JSON reader never makes an infinite or NaN number; checked all the same.
        case arg_kind::number: return v.is_number() && std::isfinite(v.get<double>());
        case arg_kind::object: return v.is_object();
        case arg_kind::list: return v.is_array();
    }
    return false;
}

}  // namespace

void command_table::bind(std::string name, lane_id lane, std::vector<arg_spec> args, command_fn run, bool owner_only) {
    auto key = name;
    m_entries.insert_or_assign(std::move(key), command_entry{std::move(name), lane, std::move(args), std::move(run), {}, owner_only});
}

void command_table::bind_later(std::string name, std::vector<arg_spec> args, command_later_fn start, bool owner_only) {
    auto key = name;
    m_entries.insert_or_assign(std::move(key), command_entry{std::move(name), lane_id::immediate, std::move(args), {},
                                                             std::move(start), owner_only});
}

const command_entry* command_table::find(std::string_view name) const {
    const auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::optional<std::string> command_table::check(const command_entry& entry, const nlohmann::ordered_json& args) {
    for (const auto& a : entry.args) {
        const bool present = args.is_object() && args.contains(a.name);
        if (!present && a.optional) continue;
        if (!present || !fits(a.kind, args.at(a.name))) {
            return "argumento invalido en " + entry.name + ": \"" + a.name + "\" falta o no es " + kind_name(a.kind);
        }
    }
    return std::nullopt;
}

std::vector<std::string> command_table::names() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : m_entries) out.push_back(name);
    return out;
}

}  // namespace velk
