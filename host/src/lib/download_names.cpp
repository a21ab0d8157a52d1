/*
 * Reduces a suggested name to a bare file name, numbers it until the caller's `taken` accepts it,
 * and picks the folder separately.
 */
#include "lib/download_names.hpp"

#include <cstdlib>

namespace velk {

std::string clean_download_name(std::string_view suggested) {
    const auto slash = suggested.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
    std::erase_if(name, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    // Tested after control characters are removed, so a name made only of them is empty by now and
    // gets the fallback, as ".." does.
    if (name.find_first_not_of('.') == std::string::npos) return "descarga";
    return name;
}

std::string unique_download_name(std::string_view clean_name,
                                 const std::function<bool(const std::string&)>& taken) {
    std::string candidate(clean_name);
    if (!taken(candidate)) return candidate;
    // The extension is what follows the last dot, unless that dot starts the name.
    const auto dot = clean_name.rfind('.');
    // ".perfil" has its dot at 0 and becomes ".perfil (1)"; "a.tar.gz" becomes "a.tar (1).gz".
    const bool has_ext = dot != std::string_view::npos && dot > 0;
    const std::string_view stem = has_ext ? clean_name.substr(0, dot) : clean_name;
    const std::string_view ext = has_ext ? clean_name.substr(dot) : std::string_view{};
    for (unsigned n = 1;; ++n) {
        candidate = std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
        if (!taken(candidate)) return candidate;
    }
}

std::filesystem::path downloads_folder(const char* special_dir) {
    // A relative or empty path is passed over for HOME, and /tmp stands in when HOME is unset or
    // empty.
    if (special_dir && special_dir[0] == '/') return special_dir;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] ? home : "/tmp") / "Downloads";
}

}  // namespace velk
