#include "platform/gtk/bridge.hpp"

#include "lib/app_description.hpp"
#include "lib/bridge_script.hpp"

#include <string>

namespace velk {

namespace {
constexpr const char* k_channel = "velk";
}

gtk_bridge::gtk_bridge(WebKitUserContentManager* content, command_handler& handler)
    : m_content(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))), m_handler(handler) {
    // Registered next to its callback; both are removed together in the destructor.
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content, k_channel, nullptr);
    m_message_handler = g_signal_connect(m_content, "script-message-with-reply-received::velk",
                                         G_CALLBACK(&gtk_bridge::on_message), this);

    // Only the document's own origin gets the bridge, in the top frame, before any of its scripts.
    const std::string allowed = std::string(app::origin) + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    const std::string source = window_bridge_script();
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                      allow_list, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);
}

gtk_bridge::~gtk_bridge() {
    g_signal_handler_disconnect(m_content, m_message_handler);
    webkit_user_content_manager_unregister_script_message_handler(m_content, k_channel);
    webkit_user_content_manager_remove_all_scripts(m_content);
    g_object_unref(m_content);
}

gboolean gtk_bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
    auto& bridge = *static_cast<gtk_bridge*>(self);
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "mensaje de comando invalido");
        return TRUE;
    }
    gchar* message = jsc_value_to_string(value);
    const auto result = bridge.m_handler.handle_message(message);
    g_free(message);
    if (result.ok()) {
        // The result travels as its JSON text; the page decodes it.
        JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), result.text().c_str());
        webkit_script_message_reply_return_value(reply, text);
        g_object_unref(text);
    } else {
        webkit_script_message_reply_return_error_message(reply, result.text().c_str());
    }
    return TRUE;
}

}  // namespace velk
