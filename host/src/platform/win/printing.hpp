// Printing from the window. Today a receipt prints the way the page asks for it: window.print()
// opens WebView2's print dialog for the page, with the page's print styles.
//
// Silent printing to a chosen receipt printer comes later, through this seam: a host command
// handled by the window calls `print_silently`, which will use ICoreWebView2_16::Print with
// ICoreWebView2PrintSettings2 (PrinterName, page width and height of the roll, no margins, no
// headers). Until then it answers that silent printing is not available, and the page keeps
// the dialog.
#pragma once

#include "platform/win/webview2.hpp"

#include <string>

namespace velk::win {

struct receipt_printer {
    std::wstring printer_name;  // as the system lists it
    double roll_width_mm = 80;
};

// Answers an error text; empty once the page went to the printer.
inline std::string print_silently(ICoreWebView2*, const receipt_printer&) {
    return "la impresion directa aun no esta disponible en Windows";
}

}  // namespace velk::win
