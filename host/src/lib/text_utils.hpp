#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace velk {

bool is_valid_utf8(std::string_view text);

// Appends `text` (valid UTF-8) as a JSON string the way JavaScript's JSON.stringify writes it:
// quotes, backslashes and control characters escaped, everything else as it is.
void append_json_string(std::string& out, std::string_view text);

// The same without the quotes: escaping works character by character, so a long text can be
// written as a JSON string piece by piece.
void append_json_escaped(std::string& out, std::string_view text);

// The operating system's own description of a failure, as UTF-8.
#ifdef _WIN32
// Windows describes its own errors in UTF-16 (or the ANSI code page): converted here.
std::string os_error_text(const std::error_code& ec);
#else
inline std::string os_error_text(const std::error_code& ec) { return ec.message(); }
#endif

// Whether the system's own code for a failed file call (errno, or GetLastError on Windows) says
// the disk is full, or the user's share of it used up.
constexpr bool is_disk_full_code(int system_code) {
#ifdef _WIN32
    return system_code == 112 /* ERROR_DISK_FULL */ || system_code == 39 /* ERROR_HANDLE_DISK_FULL */;
#else
    return system_code == ENOSPC || system_code == EDQUOT;
#endif
}

inline bool is_disk_full(const std::error_code& ec) {
    if (!ec) return false;
    if (ec == std::errc::no_space_on_device) return true;
    return (ec.category() == std::system_category() || ec.category() == std::generic_category()) &&
           is_disk_full_code(ec.value());
}

}  // namespace velk
