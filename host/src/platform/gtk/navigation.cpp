#include "platform/gtk/navigation.hpp"

#include "lib/app_description.hpp"
#include "lib/navigation_rules.hpp"
#include "platform/gtk/gtk_quirks.hpp"

#include <string>

namespace velk {

namespace {

// The system's browser opens it; a failure (no browser installed) leaves the page as it is.
void open_externally(GtkWindow* window, const char* uri) {
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(window, uri, GDK_CURRENT_TIME, &error)) g_clear_error(&error);
}

const char* action_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

}  // namespace

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer window) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default: show or download
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = action_uri(action);

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_document_uri(uri, app::origin)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (gtk_quirks::is_generated_download(uri)) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    // window.open(url), target=_blank and any link leading away: the system's browser, and only
    // for web addresses.
    if (is_web_link(uri)) open_externally(GTK_WINDOW(window), uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction* action, gpointer window) {
    const char* uri = action_uri(action);
    if (is_web_link(uri)) open_externally(GTK_WINDOW(window), uri);
    return nullptr;
}

}  // namespace velk
