// The window's command bridge: defines window.velkHost in the document before it runs. The
// calls themselves travel as requests on the document's own scheme (see scheme_handler).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace velk {

class gtk_bridge {
public:
    gtk_bridge(WebKitUserContentManager* content, const std::string& script);
    ~gtk_bridge();
    gtk_bridge(const gtk_bridge&) = delete;
    gtk_bridge& operator=(const gtk_bridge&) = delete;

private:
    WebKitUserContentManager* m_content;  // owned (a reference taken here)
};

}  // namespace velk
