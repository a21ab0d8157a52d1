// The window shows the document and nothing else: navigations inside velk://app/ proceed,
// http and https links open in the system's browser, everything else is refused.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velk {

// Handler of WebKitWebView::decide-policy; `window` is the GtkWindow that owns the view.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer window);

// Handler of WebKitWebView::create: no second window ever opens inside the application.
GtkWidget* on_create_web_view(WebKitWebView* view, WebKitNavigationAction* action, gpointer window);

}  // namespace velk
