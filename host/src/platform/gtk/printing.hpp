// Receipts printed without a dialog: WebKit's print operation with the owner's printer, on paper
// of the roll's width and the receipt's height, no margins. The system's printers are listed
// through GTK, the same way its print dialog finds them (CUPS on Linux).
#pragma once

#include "lib/silent_printer.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <set>

namespace velk {

class gtk_silent_printer final : public silent_printer {
public:
    // `view` answers the window's web view, or nullptr while there is none.
    explicit gtk_silent_printer(std::function<WebKitWebView*()> view);
    ~gtk_silent_printer() override;
    gtk_silent_printer(const gtk_silent_printer&) = delete;
    gtk_silent_printer& operator=(const gtk_silent_printer&) = delete;

    void list_printers(list_reply done) override;
    void print_page(const page_print& job, print_reply done) override;

private:
    struct printing;
    static void on_failed(WebKitPrintOperation*, GError* error, gpointer job);
    static void on_finished(WebKitPrintOperation*, gpointer job);
    // Disconnects the job's handlers and lets its operation go; answers nothing.
    void forget(printing* job);

    std::function<WebKitWebView*()> m_view;
    // Print operations still running, with their handlers, disconnected if the printer goes first.
    std::set<printing*> m_printing;
};

}  // namespace velk
