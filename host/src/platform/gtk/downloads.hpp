// Downloads land in the user's Downloads folder under the page's suggested name, numbered
// instead of overwriting an existing file.
#pragma once

#include <webkit2/webkit2.h>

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

    WebKitWebContext* m_context;
    gulong m_started_handler = 0;
    // Paths chosen for downloads still running: the file appears on disk only later, and two
    // downloads of the same name must not pick the same path.
    std::set<std::string> m_reserved;
};

}  // namespace velk
