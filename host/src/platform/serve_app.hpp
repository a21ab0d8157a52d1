// Serve mode: the document and its commands over HTTP on the loopback interface, for browser
// tests, for running the program from any browser on the same machine, and for selling on when
// the window cannot start. Each system implements it in its own folder (gtk/serve_soup.cpp with
// libsoup, win/serve_win.cpp with Winsock).
#pragma once

#include "lib/data_layout.hpp"
#include "lib/instance_lock.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velk {

inline constexpr std::uint16_t k_default_serve_port = 8765;

struct serve_options {
    std::uint16_t port = k_default_serve_port;
    // Opens the address in the system's default browser instead of only printing it (the window
    // could not start and the owner chose to sell from the browser).
    bool open_in_browser = false;
};

// Runs until stopped (SIGINT/SIGTERM, the console closing, the session ending), holding `lock` on
// the data folder. Answers nothing on a clean stop, else the failure's description. Port 0 lets
// the system choose a free port; the address to open, with its one-time key, is printed either
// way. A later start that knocks is given a new one-time address of its own.
std::optional<std::string> run_serve_mode(const serve_options& options, const data_layout& layout, instance_lock& lock);

}  // namespace velk
