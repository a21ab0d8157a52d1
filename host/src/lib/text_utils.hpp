#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace velk {

bool is_valid_utf8(std::string_view text);

// The operating system's own description of a failure.
inline std::string os_error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace velk
