// The window's command bridge: defines window.velkHost in the document before it runs and
// answers its calls through a WebKit script message with reply.
#pragma once

#include "lib/command_handler.hpp"

#include <webkit2/webkit2.h>

namespace velk {

class gtk_bridge {
public:
    gtk_bridge(WebKitUserContentManager* content, command_handler& handler);
    ~gtk_bridge();
    gtk_bridge(const gtk_bridge&) = delete;
    gtk_bridge& operator=(const gtk_bridge&) = delete;

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);

    WebKitUserContentManager* m_content;  // owned (a reference taken here)
    command_handler& m_handler;
    gulong m_message_handler = 0;
};

}  // namespace velk
