// The one place that says where the program keeps its files: the per-user data folder named
// after the application identifier, and inside it the store, the copies, the web view's
// profile and the one-writer lock.
#pragma once

#include "lib/platform_folders.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velk {

class data_layout {
public:
    explicit data_layout(std::filesystem::path root) : m_root(std::move(root)) {}

    // The layout under the system's roaming data folder, or nothing when there is none.
    static std::optional<data_layout> under(const platform_folders& folders, std::string_view app_id);

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path store_file() const { return m_root / "velk.sqlite"; }
    std::filesystem::path copies() const { return m_root / "copias"; }
    std::filesystem::path webview_data() const { return m_root / "webview" / "data"; }
    std::filesystem::path webview_cache() const { return m_root / "webview" / "cache"; }
    std::filesystem::path lock_file() const { return m_root / "velk.lock"; }
    // Where the running program listens for a second start (see instance_lock).
    std::filesystem::path door() const { return m_root / "velk.puerta"; }
    // Left once the store has kept a shop's data: a store missing or emptied later is then
    // known for a lost shop, not taken for a first start.
    std::filesystem::path shop_mark() const { return m_root / "velk.tienda"; }
    // There while the program has the store open, removed when it closes cleanly: found at a
    // start, the last run ended without closing (killed, a power cut) and the store is checked
    // whole before anything reads it.
    std::filesystem::path open_mark() const { return m_root / "velk.abierto"; }
    // Exports waiting to be downloaded: written here, served once, then removed.
    std::filesystem::path outbox() const { return m_root / "salida"; }

    // Creates `folder` (one of the above, or the root) with its parents. Folders the program
    // makes are private to the user: every sale, cost and the PIN's hash are inside.
    static std::error_code make_private_folder(const std::filesystem::path& folder);

private:
    std::filesystem::path m_root;
};

// The mode a file of the store or a copy gets: read and write for the user only.
void make_private_file(const std::filesystem::path& file);

}  // namespace velk
