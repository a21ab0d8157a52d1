// One program per data folder. The first start holds `velk.lock` in the data folder open
// without sharing it; Windows closes the handle when the process ends in any way, so a crash
// never leaves the store locked. Another user's or another identifier's folder is another lock.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace velk::win {

inline constexpr const char* k_already_open = "VELK ya está abierto con estos datos";

class instance_lock {
public:
    // The held lock, or the reason it could not be taken: k_already_open when another program
    // holds it, else the system's text.
    static std::variant<instance_lock, std::string> acquire(const std::filesystem::path& app_data);

    instance_lock(instance_lock&&) noexcept = default;
    instance_lock& operator=(instance_lock&&) noexcept = default;

private:
    struct closer {
        void operator()(HANDLE h) const { CloseHandle(h); }
    };
    explicit instance_lock(HANDLE file) : m_file(file) {}
    std::unique_ptr<void, closer> m_file;
};

}  // namespace velk::win
