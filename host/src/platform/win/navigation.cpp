/*
 * Keeps the web view on its own document by judging each navigation and new-window request by its
 * address. attach_navigation_rules subscribes two handlers that capture nothing, so they depend on
 * no object of the window. Each reads the address through uri_of, passes web links to
 * open_in_browser and answers WebView2 through the event's arguments.
 */
#include "platform/win/navigation.hpp"

#include "lib/app_description.hpp"
#include "lib/navigation_rules.hpp"
#include "lib/win/win_text.hpp"

#include <shellapi.h>

namespace velk::win {

namespace {

// Works for both kinds of event arguments. A failed read gives an empty address, which then goes
// through the same rules.
template <typename T>
std::wstring uri_of(T* object) {
    co_text uri;
    if (FAILED(object->get_Uri(uri.put()))) return {};
    return uri.get();
}

HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    const std::wstring uri = uri_of(args);
    switch (decide_navigation(narrow(uri), app::webview2_origin)) {
        case navigation_decision::allow:
            return S_OK;
        case navigation_decision::open_in_browser:
            open_in_browser(uri);
            break;
        case navigation_decision::refuse:
            break;
    }
    // Links opened in the browser end here too, so the window itself stays where it was.
    return args->put_Cancel(TRUE);
}

HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    const std::wstring uri = uri_of(args);
    if (is_web_link(narrow(uri))) open_in_browser(uri);
    // Marked handled whatever the address, or WebView2 would open a window of its own.
    return args->put_Handled(TRUE);
}

}  // namespace

void open_in_browser(const std::wstring& uri) {
    ShellExecuteW(nullptr, L"open", uri.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

HRESULT attach_navigation_rules(ICoreWebView2* view, event_tokens& tokens) {
    HRESULT hr = tokens.add(view, &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
                            make_handler<ICoreWebView2NavigationStartingEventHandler>(
                                [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                    return on_navigation_starting(args);
                                }));
    // If the second subscription fails, the first stays in tokens and is removed with the rest.
    if (FAILED(hr)) return hr;
    return tokens.add(view, &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
                      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return on_new_window(args); }));
}

}  // namespace velk::win
