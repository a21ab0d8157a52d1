#include "lib/command_handler.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <exception>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <variant>

namespace velk {

namespace {

using json = nlohmann::json;

// A call is an object holding an object of texts, so nothing a caller sends nests deeper than a
// few levels. Refusing deeper text before parsing keeps a hostile message from having a tree of
// millions of nodes built (and torn down) for it.
constexpr int k_max_nesting = 32;

// Whether the arrays and objects of a JSON text nest deeper than `limit`. Brackets inside
// strings are text, not nesting; whether the text is valid JSON is the parser's to say.
bool nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// The text argument `name` of `args`, or the error text that names the command and argument.
std::variant<std::string_view, std::string> text_arg(std::string_view command, const json& args,
                                                     const char* name) {
    if (args.is_object()) {
        const auto it = args.find(name);
        if (it != args.end() && it->is_string()) return std::string_view(it->get_ref<const std::string&>());
    }
    return "argumento invalido en " + std::string(command) + ": \"" + name +
           "\" falta o no es un texto";
}

// Checks every named argument first, then runs the command with their texts.
template <std::size_t N, typename Run>
command_result with_text_args(std::string_view command, const json& args,
                              const std::array<const char*, N>& names, Run&& run) {
    std::array<std::string_view, N> values;
    for (std::size_t i = 0; i < N; ++i) {
        auto value = text_arg(command, args, names[i]);
        if (auto* err = std::get_if<std::string>(&value)) return command_result::failure(std::move(*err));
        values[i] = std::get<std::string_view>(value);
    }
    return std::apply(run, values);
}

}  // namespace

command_handler::command_handler(const platform_folders& folders, std::string app_id)
    : m_backups(folders, app_id), m_store(folders, app_id) {}

command_result command_handler::dispatch(std::string_view command, const json& args) {
    try {
        if (command == "backup_write") {
            return with_text_args(command, args, std::array{"name", "contents"},
                                  [&](auto name, auto contents) { return m_backups.write(name, contents); });
        }
        if (command == "backup_read") {
            return with_text_args(command, args, std::array{"name"},
                                  [&](auto name) { return m_backups.read(name); });
        }
        if (command == "backup_list") return m_backups.list();
        if (command == "backup_delete") {
            return with_text_args(command, args, std::array{"name"},
                                  [&](auto name) { return m_backups.remove(name); });
        }
        if (command == "backup_snapshot") {
            return with_text_args(command, args, std::array{"name", "head", "extra"},
                                  [&](auto name, auto head, auto extra) {
                                      if (nests_deeper_than(extra, k_max_nesting)) {
                                          return command_result::failure("\"extra\" invalido: anidamiento excesivo");
                                      }
                                      std::string contents(head);
                                      auto members = m_store.snapshot_members(extra, contents);
                                      if (!members.ok()) return members;
                                      contents += "}}";
                                      return m_backups.write(name, contents);
                                  });
        }
        if (command == "store_load") return m_store.load();
        if (command == "store_set") {
            return with_text_args(command, args, std::array{"key", "value"},
                                  [&](auto key, auto value) { return m_store.set(key, value); });
        }
        if (command == "store_splice") {
            return with_text_args(command, args, std::array{"key", "at", "remove", "insert"},
                                  [&](auto key, auto at, auto remove, auto insert) {
                                      return m_store.splice(key, at, remove, insert);
                                  });
        }
        if (command == "store_remove") {
            return with_text_args(command, args, std::array{"key"},
                                  [&](auto key) { return m_store.remove(key); });
        }
        return command_result::failure("comando desconocido: " + std::string(command));
    } catch (const std::exception& e) {
        // Out of memory or a filesystem exception: answered, never thrown into the event loop.
        return command_result::failure(e.what());
    }
}

command_result command_handler::handle_message(std::string_view message_json) {
    if (nests_deeper_than(message_json, k_max_nesting)) {
        return command_result::failure("mensaje de comando invalido: anidamiento de mas de " +
                                       std::to_string(k_max_nesting) + " niveles");
    }
    json message;
    try {
        message = json::parse(message_json);
    } catch (const std::exception& e) {
        return command_result::failure(std::string("mensaje de comando invalido: ") + e.what());
    }
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
        return command_result::failure("mensaje de comando invalido: falta \"command\"");
    }
    static const json no_args = json::object();
    const auto args_it = message.find("args");
    return dispatch(message["command"].get_ref<const std::string&>(),
                    args_it == message.end() ? no_args : *args_it);
}

}  // namespace velk
