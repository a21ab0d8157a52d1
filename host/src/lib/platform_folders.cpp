/*
 * Takes the first of two environment variables that holds an absolute path; the folder it returns
 * is neither created nor checked for existence.
 */
#include "lib/platform_folders.hpp"

#include <cstdlib>

namespace velk {

std::optional<std::filesystem::path> xdg_folders::roaming_data_dir() const {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return std::nullopt;
}

}  // namespace velk
