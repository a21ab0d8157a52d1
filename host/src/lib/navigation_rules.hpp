// What the window does with an address the page asks for. Every window (WebKitGTK, WebView2)
// asks these rules, so the document is pinned to its origin the same way on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk {

enum class navigation_decision {
    allow,            // a page of the document's own origin
    open_in_browser,  // an http(s) address elsewhere: the system's browser shows it
    refuse,           // anything else (file:, javascript:, other schemes): nothing happens
};

// Whether `uri` is a page of `origin` ("scheme://host", no trailing slash).
bool is_document_uri(std::string_view uri, std::string_view origin);

// Whether `uri` is an http or https address (any case).
bool is_web_link(std::string_view uri);

// A top-level navigation, a new window or a link with a target.
navigation_decision decide_navigation(std::string_view uri, std::string_view origin);

// The asset path ("/index.html") of an address of `origin`, without its query or fragment;
// nothing for any other address.
std::optional<std::string> document_asset_path(std::string_view uri, std::string_view origin);

}  // namespace velk
