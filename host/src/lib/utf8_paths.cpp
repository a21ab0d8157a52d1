#include "lib/utf8_paths.hpp"

#include "lib/text_utils.hpp"

namespace velk {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
    try {
        const std::u8string u8 = path.u8string();
        std::string out(u8.begin(), u8.end());
        // On POSIX a name is bytes and may be anything; only valid UTF-8 counts as text.
        if (!is_valid_utf8(out)) return std::nullopt;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;  // not convertible from the system's form
    }
}

}  // namespace velk
