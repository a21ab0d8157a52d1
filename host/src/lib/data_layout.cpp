#include "lib/data_layout.hpp"

namespace velk {

namespace fs = std::filesystem;

std::optional<data_layout> data_layout::under(const platform_folders& folders, std::string_view app_id) {
    const auto base = folders.roaming_data_dir();
    if (!base) return std::nullopt;
    return data_layout(*base / fs::path(std::u8string(app_id.begin(), app_id.end())));
}

std::error_code data_layout::make_private_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return ec;
#ifndef _WIN32
    // Older versions made these folders readable by everyone; tightened at every start. A
    // folder that cannot be changed (a read-only mount) still works as it is.
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
#endif
    return {};
}

void make_private_file(const fs::path& file) {
#ifndef _WIN32
    std::error_code ignored;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ignored);
#else
    (void)file;
#endif
}

}  // namespace velk
