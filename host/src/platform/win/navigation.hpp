// The window shows the document and nothing else: navigations inside https://velk.invalid/
// proceed, http and https links open in the system's browser, everything else is refused, and no
// second window ever opens inside the application.
#pragma once

#include "platform/win/event_tokens.hpp"
#include "platform/win/webview2.hpp"

#include <string>

namespace velk::win {

// Subscribes the rules to `view`'s NavigationStarting and NewWindowRequested.
HRESULT attach_navigation_rules(ICoreWebView2* view, event_tokens& tokens);

// Opens a web address in the user's default browser.
void open_in_browser(const std::wstring& uri);

}  // namespace velk::win
