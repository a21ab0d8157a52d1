// Where per-user data lives. Each platform answers with its own notion of the roaming
// application-data folder; the commands only ever see this interface.
#pragma once

#include <filesystem>
#include <optional>

namespace velk {

class platform_folders {
public:
    virtual ~platform_folders() = default;
    // The per-user roaming application-data folder, or nothing when the system has none.
    virtual std::optional<std::filesystem::path> roaming_data_dir() const = 0;
};

// Freedesktop rule: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
// Read from the environment at each call, so tests can point it elsewhere.
class xdg_folders final : public platform_folders {
public:
    std::optional<std::filesystem::path> roaming_data_dir() const override;
};

#ifdef _WIN32
// The known folder for roaming application data (%APPDATA%), asked of the shell at each call.
class known_folders final : public platform_folders {
public:
    std::optional<std::filesystem::path> roaming_data_dir() const override;
};
using native_folders = known_folders;
#else
using native_folders = xdg_folders;
#endif

}  // namespace velk
