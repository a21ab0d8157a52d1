/*
 * Follows the downloads of one WebKit context from start to end and picks the file each is written
 * to. The start signal hooks two more handlers onto the download: one asks the naming helpers for
 * a free name and reserves its path, the other gives the reservation back and drops the reference.
 * The table of running downloads lets the destructor detach from whatever has not ended.
 */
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

// The handlers carry a raw pointer to this manager, so they are cut from the context and from the
// running downloads before it goes. The downloads are not cancelled here.
download_manager::~download_manager() {
    g_signal_handler_disconnect(m_context, m_started_handler);
    for (auto& [download, handlers] : m_active) {
        g_signal_handler_disconnect(download, handlers.decide_handler);
        g_signal_handler_disconnect(download, handlers.done_handler);
        g_object_unref(download);
    }
}

void download_manager::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto& manager = *static_cast<download_manager*>(self);
    const active_download handlers{
        g_signal_connect(download, "decide-destination", G_CALLBACK(&download_manager::on_decide_destination), self),
        g_signal_connect(download, "finished", G_CALLBACK(&download_manager::on_done), self)};
    // The added reference keeps the map's key valid until on_done or the destructor releases it.
    manager.m_active.emplace(WEBKIT_DOWNLOAD(g_object_ref(download)), handlers);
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
    // The path travels with the download so that on_done can find its reservation; g_free releases
    // the copy along with the object.
    g_object_set_data_full(G_OBJECT(download), k_path_key, g_strdup(path.c_str()), g_free);
    webkit_download_set_allow_overwrite(download, FALSE);
    gtk_quirks::set_download_destination(download, path.c_str());
    return TRUE;
}

// "finished" follows "failed" too, so this is the one place a reservation ends.
void download_manager::on_done(WebKitDownload* download, gpointer self) {
    auto& manager = *static_cast<download_manager*>(self);
    // A download that ended before its destination was decided carries no path and has nothing to
    // give back.
    if (const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), k_path_key))) {
        manager.m_reserved.erase(path);
    }
    if (const auto it = manager.m_active.find(download); it != manager.m_active.end()) {
        g_signal_handler_disconnect(download, it->second.decide_handler);
        g_signal_handler_disconnect(download, it->second.done_handler);
        manager.m_active.erase(it);
        g_object_unref(download);  // last: the signal's own reference keeps it alive until we return
    }
}

}  // namespace velk
