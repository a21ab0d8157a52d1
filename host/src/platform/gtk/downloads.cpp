#include "platform/gtk/downloads.hpp"

#include "lib/download_names.hpp"
#include "platform/gtk/gtk_quirks.hpp"

#include <filesystem>

namespace velk {

namespace {
constexpr const char* k_path_key = "velk-download-path";
}

download_manager::download_manager(WebKitWebContext* context) : m_context(context) {
    m_started_handler = g_signal_connect(m_context, "download-started", G_CALLBACK(&download_manager::on_started), this);
}

download_manager::~download_manager() {
    g_signal_handler_disconnect(m_context, m_started_handler);
}

void download_manager::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    // The handlers live as long as the download object; the manager outlives every download
    // because it is destroyed only after the web views and the main loop are gone.
    g_signal_connect(download, "decide-destination", G_CALLBACK(&download_manager::on_decide_destination), self);
    g_signal_connect(download, "finished", G_CALLBACK(&download_manager::on_done), self);
}

gboolean download_manager::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
    auto& manager = *static_cast<download_manager*>(self);
    const auto folder = downloads_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string name = unique_download_name(clean_download_name(suggested ? suggested : ""),
                                                  [&](const std::string& candidate) {
        const auto path = (folder / candidate).string();
        return manager.m_reserved.count(path) > 0 || std::filesystem::exists(folder / candidate, ec);
    });
    const std::string path = (folder / name).string();
    manager.m_reserved.insert(path);
    g_object_set_data_full(G_OBJECT(download), k_path_key, g_strdup(path.c_str()), g_free);
    webkit_download_set_allow_overwrite(download, FALSE);
    gtk_quirks::set_download_destination(download, path.c_str());
    return TRUE;
}

// "finished" follows "failed" too, so this is the one place a reservation ends.
void download_manager::on_done(WebKitDownload* download, gpointer self) {
    auto& manager = *static_cast<download_manager*>(self);
    if (const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), k_path_key))) {
        manager.m_reserved.erase(path);
    }
}

}  // namespace velk
