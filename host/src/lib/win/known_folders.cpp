/*
 * Asks the shell for a known folder and answers its path, or nullopt when the call fails or the
 * path is empty; the roaming data folder is looked up this way.
 */
#include "lib/win/known_folders.hpp"

#include "lib/platform_folders.hpp"

namespace velk {

namespace win {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && path && path[0]) out = std::filesystem::path(path);
    // The shell's buffer is the caller's to free even after a failed call, and freeing null does
    // nothing.
    CoTaskMemFree(path);
    return out;
}

}  // namespace win

std::optional<std::filesystem::path> known_folders::roaming_data_dir() const {
    return win::known_folder(FOLDERID_RoamingAppData);
}

}  // namespace velk
