/*
 * Keeps one command text for the whole process in a function-local static, built empty on first
 * use.
 */
#include "lib/test_switches.hpp"

namespace velk::test_switches {

namespace {
std::string& stop_after_command() {
    static std::string command;
    return command;
}
}  // namespace

void set_stop_after(std::string command) { stop_after_command() = std::move(command); }

const std::string& stop_after() { return stop_after_command(); }

}  // namespace velk::test_switches
