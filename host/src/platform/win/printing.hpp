// Receipts printed without a dialog in the Windows window: WebView2's Print with the owner's
// printer, on paper of the roll's width and the receipt's height, no margins, no headers. The
// system's printers are listed through the print spooler, the way Windows' own dialogs find them.
//
// Print and the printer's name in its settings need a recent WebView2 runtime
// (ICoreWebView2_16, ICoreWebView2PrintSettings2). With an older one the window installs no
// printer at all, so the commands answer the page as they do in a browser ("directa": false) and
// every receipt goes through the print dialog, which every runtime has.
#pragma once

#include "lib/silent_printer.hpp"
#include "platform/win/com_handler.hpp"
#include "platform/win/webview2.hpp"

#include <memory>
#include <string>
#include <vector>

namespace velk::win {

// The system's printers, local and connected, by name, with the user's default marked.
std::vector<printer_entry> system_printers();

// A page print in the terms WebView2 takes it: the printer's name as the system holds it
// (UTF-16) and the paper in inches.
struct paper_settings {
    std::wstring printer;
    double width_in = 0;
    double height_in = 0;
};
paper_settings paper_for(const page_print& job);

// What the owner reads when a print did not reach the printer; empty when it did.
std::string print_outcome_text(HRESULT error, COREWEBVIEW2_PRINT_STATUS status, const std::string& printer);

class webview2_printer final : public silent_printer {
public:
    // A printer for this web view; nothing when its runtime cannot print without the dialog.
    static std::unique_ptr<webview2_printer> make(ICoreWebView2* view, ICoreWebView2Environment* environment);
    // Prints still waiting for WebView2 are answered that they did not print.
    ~webview2_printer() override;
    webview2_printer(const webview2_printer&) = delete;
    webview2_printer& operator=(const webview2_printer&) = delete;

    void list_printers(list_reply done) override;
    void print_page(const page_print& job, print_reply done) override;

private:
    struct printing;
    webview2_printer(ComPtr<ICoreWebView2_16> view, ComPtr<ICoreWebView2Environment6> environment);

    ComPtr<ICoreWebView2_16> m_view;
    ComPtr<ICoreWebView2Environment6> m_environment;
    // Prints handed to WebView2 and not answered yet; each completion handler holds its own.
    std::vector<std::weak_ptr<printing>> m_printing;
};

}  // namespace velk::win
