#include "platform/gtk/bridge.hpp"

#include "lib/app_description.hpp"

namespace velk {

gtk_bridge::gtk_bridge(WebKitUserContentManager* content, const std::string& script)
    : m_content(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))) {
    // Only the document's own origin gets the bridge, in the top frame, before any of its scripts.
    const std::string allowed = std::string(app::origin) + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                           nullptr);
    webkit_user_content_manager_add_script(m_content, user_script);
    webkit_user_script_unref(user_script);
}

gtk_bridge::~gtk_bridge() {
    webkit_user_content_manager_remove_all_scripts(m_content);
    g_object_unref(m_content);
}

}  // namespace velk
