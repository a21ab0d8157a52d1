// Downloads land in the user's Downloads folder under the page's suggested name, numbered
// instead of overwriting an existing file.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <set>
#include <string>

namespace velk {

class download_manager {
public:
    explicit download_manager(WebKitWebContext* context);
    ~download_manager();
    download_manager(const download_manager&) = delete;
    download_manager& operator=(const download_manager&) = delete;

private:
    static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
    static void on_done(WebKitDownload* download, gpointer self);

    struct active_download {
        gulong decide_handler;
        gulong done_handler;
    };

    WebKitWebContext* m_context;
    gulong m_started_handler = 0;
    // Downloads still running, with their handlers, disconnected if the manager goes first.
    std::map<WebKitDownload*, active_download> m_active;
    // Paths chosen for downloads still running: the file appears on disk only later, and two
    // downloads of the same name must not pick the same path.
    std::set<std::string> m_reserved;
};

}  // namespace velk
