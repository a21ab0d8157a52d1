// Start-up: picks the mode from the command line and turns any failure to start or run into
// the fatal message on stderr and exit status 101.
#include "lib/app_description.hpp"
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

    const auto failure = opts.serve ? velk::run_serve_mode(opts.port)
                                    : velk::run_window_app(argc, argv, {.automation = opts.automation});
    if (failure) return fatal(*failure);
    return 0;
}
