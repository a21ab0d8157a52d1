// Paths are UTF-8 texts inside the core on every system. Windows keeps them as UTF-16 and
// std::filesystem::path::string() would convert through the ANSI code page there, losing any
// character outside it (a user folder "C:\users\José Peña\"): these two convert exactly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8, or nothing when it is not valid Unicode (a Windows name holding a lone
// UTF-16 surrogate, say).
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

}  // namespace velk
