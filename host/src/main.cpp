// Start-up: picks the mode from the command line and turns any failure to start or run into
// the fatal message on stderr and exit status 101.
#include "lib/app_description.hpp"
#include "lib/data_layout.hpp"
#include "lib/instance_lock.hpp"
#include "lib/platform_folders.hpp"
#include "lib/utf8_paths.hpp"
#include "platform/window_app.hpp"
#include "serve/serve_mode.hpp"
#ifdef _WIN32
#include "platform/win/console.hpp"
#endif

#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

constexpr int k_fatal_status = 101;
// A later start that could not bring the running program forward.
constexpr int k_already_open_status = 3;

struct options {
    bool serve = false;
    std::uint16_t port = velk::k_default_serve_port;
    bool automation = false;
};

// Answers the options, or the reason the command line is not understood.
std::variant<options, std::string> parse_options(int argc, char** argv) {
    options opts;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--serve") {
            opts.serve = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                const std::string_view text = argv[++i];
                unsigned value = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                if (ec != std::errc() || end != text.data() + text.size() || value > 65535) {
                    return "puerto invalido: " + std::string(text);
                }
                opts.port = static_cast<std::uint16_t>(value);
            }
        } else if (arg == "--automation") {
            opts.automation = true;
        } else {
            return "argumento desconocido: " + std::string(arg);
        }
    }
    return opts;
}

int fatal(const std::string& description) {
    std::cerr << velk::app::fatal_prefix << description << std::endl;
    return k_fatal_status;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    velk::win::attach_parent_console();
#endif
    const auto parsed = parse_options(argc, argv);
    if (const auto* err = std::get_if<std::string>(&parsed)) return fatal(*err);
    const auto& opts = std::get<options>(parsed);

    const auto layout = velk::data_layout::under(velk::native_folders{}, velk::app::identifier);
    if (!layout) return fatal("unknown path");

    // One program per data folder: a second one would overwrite the first one's sales.
    auto acquired = velk::instance_lock::acquire(*layout);
    if (const auto* err = std::get_if<std::string>(&acquired)) return fatal(*err);
    if (std::holds_alternative<velk::instance_lock::busy>(acquired)) {
        const auto reply = opts.serve ? std::nullopt : velk::knock(*layout, velk::k_knock_present);
        if (reply == velk::k_answer_window) return 0;  // the running window came to the front
        const std::string text = std::string(velk::k_already_open) +
                                 (reply == velk::k_answer_serving ? " (en modo servidor)" : "") +
                                 ": solo un programa a la vez puede usar la carpeta " +
                                 velk::path_to_utf8(layout->root()).value_or("de datos") +
                                 ". Ciérralo para abrirlo de nuevo.";
        std::cerr << text << std::endl;
        if (!opts.serve && !opts.automation) velk::show_already_open_message(argc, argv, text);
        return k_already_open_status;
    }
    auto& lock = std::get<velk::instance_lock>(acquired);

    const auto failure = opts.serve ? velk::run_serve_mode(opts.port, *layout, lock)
                                    : velk::run_window_app(argc, argv, {.automation = opts.automation}, *layout, lock);
    if (failure) return fatal(*failure);
    return 0;
}
