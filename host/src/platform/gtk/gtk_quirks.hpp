// Version quirks of GTK 3 and WebKitGTK 4.1, kept in one place so each can go when the versions
// it answers for are no longer supported.
#pragma once

#include <webkit2/webkit2.h>

namespace velk::gtk_quirks {

// Since WebKitGTK 2.40 the 4.1 API takes a plain file path here; older releases took a file://
// URI. Debian 12 ships 2.50. Can go once nothing older than 2.40 is built against.
inline void set_download_destination(WebKitDownload* download, const char* path) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
    webkit_download_set_destination(download, path);
#else
    gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
    webkit_download_set_destination(download, uri);
    g_free(uri);
#endif
}

// The 4.1 API ties the profile to the web context through a website data manager; the 6.0 API
// moves it to WebKitNetworkSession. Can go when the host moves to GTK 4 and WebKitGTK 6.0.
inline WebKitWebContext* new_context_with_profile(const char* data_dir, const char* cache_dir) {
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

// A page's `<a download>` of a blob: or data: URL reaches the policy check as an ordinary
// navigation; without an explicit download decision some releases would show the file in
// place of the document instead of saving it. Can go when every supported release turns such
// links into downloads before the policy check.
inline bool is_generated_download(const char* uri) {
    return g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "data:");
}

}  // namespace velk::gtk_quirks
