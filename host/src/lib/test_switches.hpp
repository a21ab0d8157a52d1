// What only the test build of the program may be told (its main reads it from its environment):
// the program that ships has no way to set any of it.
#pragma once

#include <string>

namespace velk::test_switches {

// The environment variable the test build reads: the command after whose success the program
// ends at once (status 86), as if killed between storing and answering.
inline constexpr const char* k_stop_after_variable = "VELK_TEST_STOP_AFTER";

void set_stop_after(std::string command);
// Empty unless the test build was told a command.
const std::string& stop_after();

}  // namespace velk::test_switches
