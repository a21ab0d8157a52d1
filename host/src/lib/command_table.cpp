/*
 * Keeps the commands in a map ordered by name, which binding fills and later lookups read. A
 * caller finds an entry first, then checks the arguments against its declared list before running
 * its handler.
 */
#include "lib/command_table.hpp"

namespace velk {

std::string_view lane_id_name(lane_id lane) {
    switch (lane) {
        case lane_id::store: return "store";
        case lane_id::files: return "files";
        case lane_id::immediate: return "immediate";
    }
    return "";
}

std::string_view access_name(access who) {
    switch (who) {
        case access::any: return "any";
        case access::holder: return "holder";
        case access::owner: return "owner";
    }
    return "";
}

// Binding a name again replaces the whole entry, its brief mark included.
void command_table::bind(std::string name, lane_id lane, std::vector<arg_spec> args, command_fn run, access who,
                         body_size body) {
    // The name is needed twice, as the map's key and inside the entry, so one copy is made before
    // both are moved.
    auto key = name;
    m_entries.insert_or_assign(std::move(key),
                               command_entry{std::move(name), lane, std::move(args), std::move(run), {}, who, body});
}

void command_table::bind_later(std::string name, std::vector<arg_spec> args, command_later_fn start, access who) {
    auto key = name;
    // The empty run and the filled later are what tell submit to answer through a reply; the body
    // limit stays small.
    m_entries.insert_or_assign(std::move(key), command_entry{std::move(name), lane_id::immediate, std::move(args), {},
                                                             std::move(start), who});
}

// The pointer stays good while other commands are bound, since map nodes do not move; queued jobs
// keep it.
const command_entry* command_table::find(std::string_view name) const {
    const auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

void command_table::mark_brief(std::string_view name) {
    // An unknown name is ignored, so bind has to come first.
    if (const auto it = m_entries.find(name); it != m_entries.end()) it->second.brief = true;
}

std::optional<std::string> command_table::check(const command_entry& entry, const nlohmann::ordered_json& args) {
    if (auto misfit = first_misfit(entry.args, args)) return "argumento invalido en " + entry.name + ": " + *misfit;
    return std::nullopt;
}

std::vector<std::string> command_table::names() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : m_entries) out.push_back(name);
    return out;
}

}  // namespace velk
