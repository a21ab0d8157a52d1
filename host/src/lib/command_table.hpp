// The one list of host commands: each is bound once with its name, the lane it runs on, its
// named arguments and its handler. The arguments are checked against that list before a
// handler runs, so a handler only ever sees arguments of the kinds it declared.
#pragma once

#include "lib/command_result.hpp"
#include "lib/json_fields.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// Where a command runs: the store's lane keeps writes in the page's order; the files' lane
// builds copies and exports beside it; `immediate` runs on the caller's thread (the window's
// main thread), and answers there at once or, for a command bound with bind_later, when its
// work is done.
enum class lane_id { store, files, immediate };

// The lane's name in the written declaration.
std::string_view lane_id_name(lane_id lane);

// Who may run a command: any page of the program; only the page that holds the store; or only
// that page while it holds the owner's session (the owner PIN proven, see owner_pin). A few
// commands of the holder decide part of their work by the owner's session themselves, key by key
// (store_load, store_rows, store_write, backup_snapshot).
enum class access { any, holder, owner };

// Its name in the written declaration.
std::string_view access_name(access who);

class command_args {
public:
    explicit command_args(const nlohmann::ordered_json& args, std::string_view page = {}, std::string_view bytes_name = {},
                          std::string_view bytes = {})
        : m_args(args), m_page(page), m_bytes_name(bytes_name), m_bytes(bytes) {}
    // The page that sent the call (the owner PIN is proven page by page).
    std::string_view page() const { return m_page; }
    bool has(std::string_view name) const { return m_args.contains(name) || (!m_bytes_name.empty() && name == m_bytes_name); }
    // The argument sent as bytes.
    std::string_view bytes(std::string_view name) const { return name == m_bytes_name ? m_bytes : std::string_view(); }
    std::string_view text(std::string_view name) const {
        return m_args.at(std::string(name)).get_ref<const std::string&>();
    }
    std::uint64_t count(std::string_view name) const { return m_args.at(std::string(name)).get<std::uint64_t>(); }
    double number(std::string_view name) const { return m_args.at(std::string(name)).get<double>(); }
    const nlohmann::ordered_json& value(std::string_view name) const { return m_args.at(std::string(name)); }

private:
    const nlohmann::ordered_json& m_args;
    std::string_view m_page;
    std::string_view m_bytes_name;
    std::string_view m_bytes;
};

// How much a call's arguments may weigh as they arrive. Most commands carry a few names and
// numbers; the few that can carry the whole store (an import, a list sent whole after a
// conflict, a copy) get the imports' limit. A carrier reads no more than this of a request's body.
enum class body_size { small, bulk };
inline constexpr std::size_t k_small_body_bytes = 64 * 1024;
inline constexpr std::size_t k_bulk_body_bytes = std::size_t{512} * 1024 * 1024;
constexpr std::size_t body_limit(body_size size) { return size == body_size::bulk ? k_bulk_body_bytes : k_small_body_bytes; }

using command_fn = std::function<command_result(const command_args&)>;
using command_reply = std::function<void(command_result)>;
// A command whose answer comes later (the system's printers answer when they are done): it takes
// from its arguments what it needs before it returns, and calls the reply exactly once.
using command_later_fn = std::function<void(const command_args&, command_reply)>;

struct command_entry {
    std::string name;
    lane_id lane;
    std::vector<arg_spec> args;
    command_fn run;          // empty for a command bound with bind_later
    command_later_fn later;  // set only for those
    access who = access::holder;
    body_size body = body_size::small;
    // Its work is a few rows whatever the store holds (a sale): a carrier whose thread draws
    // nothing may run it there while its lane is free (see host_commands::options).
    bool brief = false;
};

class command_table {
public:
    void bind(std::string name, lane_id lane, std::vector<arg_spec> args, command_fn run, access who = access::holder,
              body_size body = body_size::small);
    // A command started on the caller's thread that answers when its work is done.
    void bind_later(std::string name, std::vector<arg_spec> args, command_later_fn start, access who = access::holder);
    const command_entry* find(std::string_view name) const;
    // Marks a command bound before as brief.
    void mark_brief(std::string_view name);
    // The error text naming the command and the argument that is missing or of the wrong
    // kind; nothing when the arguments fit.
    static std::optional<std::string> check(const command_entry& entry, const nlohmann::ordered_json& args);
    std::vector<std::string> names() const;
    // Every command in name order.
    const std::map<std::string, command_entry, std::less<>>& entries() const { return m_entries; }

private:
    std::map<std::string, command_entry, std::less<>> m_entries;
};

}  // namespace velk
