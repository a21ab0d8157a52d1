// confirm(), alert() and prompt() as native GTK dialogs over the window, titled with the
// window's title and with Spanish buttons. Under WebDriver the dialogs are left to WebKit, which
// lets the driver see and answer them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace velk {

// Handler of WebKitWebView::script-dialog; `window` is the GtkWindow the dialogs belong to.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer window);

// Asks `question` with "Esperar" and "Recargar"; true when the owner chose to reload.
bool ask_to_reload(GtkWindow* window, const std::string& question);

}  // namespace velk
