/*
 * Shows the page's alert, confirm and prompt as modal GTK dialogs with the application's title,
 * and asks whether to reload a crashing page. Both functions run the dialog in a nested main loop
 * and return once the user has answered, so other events are still handled meanwhile. Any response
 * but the accept button's, closing the dialog included, counts as a refusal.
 */
#include "platform/gtk/dialogs.hpp"

#include "lib/app_description.hpp"
#include "lib/web_process.hpp"

#include <string>

namespace velk {

namespace {
constexpr const char* k_accept = "Aceptar";
constexpr const char* k_cancel = "Cancelar";
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog, gpointer window) {
    // FALSE leaves the dialog to WebKit, so an automated session is not held up by a modal window
    // that nobody answers.
    if (webkit_web_view_is_controlled_by_automation(view)) return FALSE;
    const auto type = webkit_script_dialog_get_dialog_type(script_dialog);
    // Leaving the page asks nothing of the user: the document saves on its own.
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;

    const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    // The page's message goes in as an argument of "%s", never as the format: a text such as "50%
    // off" would otherwise be read as a conversion.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                                               "%s", webkit_script_dialog_get_message(script_dialog));
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(app::window_title).c_str());
    if (asks) gtk_dialog_add_button(GTK_DIALOG(dialog), k_cancel, GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), k_accept, GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(script_dialog));
        // Enter in the text field triggers the default response, the same as pressing the accept
        // button.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry, FALSE, FALSE, 0);
        gtk_widget_show(entry);
    }

    // The page waits for the answer, as it does with the browser's own dialogs.
    const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(script_dialog, accepted);
    } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && accepted) {
        // Not setting a text makes prompt() answer null, as a cancelled prompt does.
        webkit_script_dialog_prompt_set_text(script_dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
    }
    gtk_widget_destroy(dialog);
    return TRUE;
}

// True when the user chooses to reload; waiting, Escape and closing the dialog all give false. The
// dialog is tied to the given window and goes with it.
bool ask_to_reload(GtkWindow* window, const std::string& question) {
    GtkWidget* dialog = gtk_message_dialog_new(window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(app::window_title).c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(k_wait_button).c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(k_reload_button).c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    const bool reload = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    gtk_widget_destroy(dialog);
    return reload;
}

}  // namespace velk
