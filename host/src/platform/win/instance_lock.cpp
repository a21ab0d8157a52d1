/*
 * Takes the data folder's lock by opening a file that no second writer can open, and returns the
 * lock or an error text.
 */
#include "platform/win/instance_lock.hpp"

#include "lib/text_utils.hpp"

namespace velk::win {

std::variant<instance_lock, std::string> instance_lock::acquire(const std::filesystem::path& app_data) {
    std::error_code ec;
    // Opening the file below can create the file but not its folder.
    std::filesystem::create_directories(app_data, ec);
    if (ec) return os_error_text(ec);
    // A file left from an earlier run is no obstacle: the open handle is the lock, not the file's
    // existence.
    const auto file = (app_data / "velk.lock").wstring();
    // Readable by others (it holds nothing), writable by none while held.
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return std::string(k_already_open);
        return os_error_text({static_cast<int>(err), std::system_category()});
    }
    return instance_lock(h);
}

}  // namespace velk::win
