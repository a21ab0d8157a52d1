// Start-up: picks the mode from the command line, takes the data folder for this process (or
// hands over to the program that holds it), and turns any failure to start or run into the fatal
// message (on stderr, and in a dialog when the program was started as a window) and exit status
// 101.
#include "lib/app_description.hpp"
#include "lib/data_layout.hpp"
#include "lib/instance_lock.hpp"
#include "lib/platform_folders.hpp"
#include "lib/test_switches.hpp"
#include "lib/utf8_paths.hpp"
#include "platform/serve_app.hpp"
#include "platform/window_app.hpp"
#ifdef _WIN32
#include "platform/win/console.hpp"
#endif

#include <charconv>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace {

constexpr int k_fatal_status = 101;
// A later start that could not bring the running program forward.
constexpr int k_already_open_status = 3;
// How long a later start waits for a program that is closing to let go of the folder: its page's
// flush (at most five seconds) and its last writes.
constexpr auto k_wait_for_closing = std::chrono::seconds(30);

enum class mode { window, serve, check };

struct options {
    mode run = mode::window;
    std::uint16_t port = velk::k_default_serve_port;
    bool automation = false;
    // `--comprobar SEGUNDOS`: each step of the check may take that long (a slow PC).
    std::optional<std::chrono::seconds> check_step_limit;
};

// Answers the options, or the reason the command line is not understood.
std::variant<options, std::string> parse_options(int argc, char** argv) {
    options opts;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--serve") {
            opts.run = mode::serve;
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
        } else if (arg == "--comprobar") {
            opts.run = mode::check;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                const std::string_view text = argv[++i];
                unsigned value = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 3600) {
                    return "segundos por paso invalidos: " + std::string(text);
                }
                opts.check_step_limit = std::chrono::seconds(value);
            }
        } else {
            return "argumento desconocido: " + std::string(arg);
        }
    }
    return opts;
}

// The lock of a program that is closing, once it lets go (or why it cannot be taken at all);
// still `busy` if the program does not let go in time.
std::variant<velk::instance_lock, velk::instance_lock::busy, std::string> wait_for_folder(const velk::data_layout& layout) {
    const auto deadline = std::chrono::steady_clock::now() + k_wait_for_closing;
    while (std::chrono::steady_clock::now() < deadline) {
        auto again = velk::instance_lock::acquire(layout);
        if (!std::holds_alternative<velk::instance_lock::busy>(again)) return again;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return velk::instance_lock::busy{};
}

int run_program(const options& opts, int restarts, int argc, char** argv,
                const std::function<int(const std::string&)>& fatal);

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    velk::win::attach_parent_console();
#endif
#ifdef VELK_TEST_BUILD
    // Only the test build (build/velk-raruzu-pruebas) takes switches from its environment.
    if (const char* stop = std::getenv(velk::test_switches::k_stop_after_variable)) velk::test_switches::set_stop_after(stop);
#endif
    const auto parsed = parse_options(argc, argv);
    const bool windowed = !std::holds_alternative<options>(parsed) || std::get<options>(parsed).run == mode::window;
    const bool automation = std::holds_alternative<options>(parsed) && std::get<options>(parsed).automation;
    // Started from a shortcut, stderr goes nowhere: the window's start also says it in a dialog.
    const auto fatal = [&](const std::string& description) {
        std::cerr << velk::app::fatal_prefix << description << std::endl;
        if (windowed && !automation) velk::show_message_box(argc, argv, std::string(velk::app::fatal_prefix) + description);
        return k_fatal_status;
    };
    if (const auto* err = std::get_if<std::string>(&parsed)) return fatal(*err);
    const auto& opts = std::get<options>(parsed);

    // The check runs on a folder of its own and never touches the store's data.
    if (opts.run == mode::check) {
        return velk::run_check(argc, argv,
                               opts.check_step_limit ? velk::check_limits::with_step(*opts.check_step_limit) : velk::check_limits{});
    }
    // A window for WebDriver only comes up under WebDriver (which names its inspector's address):
    // started any other way it would hold the shop's folder and show nothing.
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    if (opts.automation && (!inspector || !*inspector)) {
        return fatal("--automation solo sirve cuando lo inicia WebKitWebDriver");
    }
    // A window started by a person outlives a crash of its own program; one driven by WebDriver
    // is the driver's to watch.
    if (opts.run == mode::window && !opts.automation) {
        return velk::keep_window_running(argc, argv,
                                         [&](int restarts) { return run_program(opts, restarts, argc, argv, fatal); });
    }
    return run_program(opts, 0, argc, argv, fatal);
}

namespace {

int run_program(const options& opts, int restarts, int argc, char** argv,
                const std::function<int(const std::string&)>& fatal) {
    const auto layout = velk::data_layout::under(velk::native_folders{}, velk::app::identifier);
    if (!layout) return fatal("unknown path");

    // One program per data folder: a second one would overwrite the first one's sales.
    auto acquired = velk::instance_lock::acquire(*layout);
    if (const auto* err = std::get_if<std::string>(&acquired)) return fatal(*err);
    std::optional<velk::instance_lock> held;
    if (auto* lock = std::get_if<velk::instance_lock>(&acquired)) held = std::move(*lock);
    if (!held) {
        const bool serve = opts.run == mode::serve;
        const auto reply = velk::knock(*layout, serve ? velk::k_knock_state : velk::k_knock_present);
        if (!serve && reply == velk::k_answer_window) return 0;  // the running window came to the front
        const auto address = reply ? velk::address_in_reply(*reply) : std::nullopt;
        // A window start while the program serves: the shop opens in the browser, with an address
        // of its own (the first browser may have been closed).
        if (!serve && address && velk::open_address_in_browser(argc, argv, *address)) return 0;
        // A serve-mode start while the program serves: an address of its own to open, printed as
        // the first start prints its own, so a closed browser never locks the cashier out.
        if (serve && address) {
            std::cerr << velk::k_already_open << " (en modo servidor): abre esta dirección nueva en el navegador."
                      << std::endl;
            std::printf("%s\n", address->c_str());
            std::fflush(stdout);
            return 0;
        }
        // The program is on its way out (or too busy to answer): the folder is free in a moment.
        if (!reply || *reply == velk::k_answer_closing) {
            auto waited = wait_for_folder(*layout);
            if (const auto* err = std::get_if<std::string>(&waited)) return fatal(*err);
            if (auto* lock = std::get_if<velk::instance_lock>(&waited)) held = std::move(*lock);
        }
        if (!held) {
            // A window start says what it found; serve mode says only that the folder is taken.
            const bool serving = !serve && reply && reply->starts_with(velk::k_answer_serving);
            const std::string text = std::string(velk::k_already_open) + (serving ? " (en modo servidor)" : "") +
                                     ": solo un programa a la vez puede usar la carpeta " +
                                     velk::path_to_utf8(layout->root()).value_or("de datos") +
                                     ". Ciérralo para abrirlo de nuevo.";
            std::cerr << text << std::endl;
            if (!serve && !opts.automation) velk::show_message_box(argc, argv, text);
            return k_already_open_status;
        }
    }

    const auto failure = opts.run == mode::serve
                             ? velk::run_serve_mode({.port = opts.port}, *layout, *held)
                             : velk::run_window_app(argc, argv, {.automation = opts.automation, .restarts = restarts},
                                                    *layout, *held);
    if (failure) {
        // The window already told the owner why it could not start.
        std::cerr << velk::app::fatal_prefix << *failure << std::endl;
        return k_fatal_status;
    }
    return 0;
}

}  // namespace
