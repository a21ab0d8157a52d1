// Serve mode: the document and its commands over HTTP on the loopback interface, for browser
// tests and for running the program from any browser on the same machine.
#pragma once

#include "lib/data_layout.hpp"
#include "lib/instance_lock.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velk {

inline constexpr std::uint16_t k_default_serve_port = 8765;

// Runs until SIGINT/SIGTERM, holding `lock` on the data folder. Answers nothing on a clean stop,
// else the failure's description. Port 0 lets the system choose a free port; the address to
// open, with its one-time key, is printed either way.
std::optional<std::string> run_serve_mode(std::uint16_t port, const data_layout& layout, instance_lock& lock);

}  // namespace velk
