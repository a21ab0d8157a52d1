// Routes a named command with its named arguments to the backup and store commands. Arguments
// are checked here, before any command runs; every outcome is a value, never an exception.
#pragma once

#include "lib/backup_commands.hpp"
#include "lib/command_result.hpp"
#include "lib/platform_folders.hpp"
#include "lib/store_commands.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace velk {

class command_handler {
public:
    command_handler(const platform_folders& folders, std::string app_id);
    command_handler(const command_handler&) = delete;
    command_handler& operator=(const command_handler&) = delete;

    // `args` is the JSON object of named arguments (a missing one may be null).
    command_result dispatch(std::string_view command, const nlohmann::json& args);

    // One call as the bridges carry it: the JSON text {"command": ..., "args": {...}}.
    command_result handle_message(std::string_view message_json);

private:
    backup_commands m_backups;
    store_commands m_store;
};

}  // namespace velk
