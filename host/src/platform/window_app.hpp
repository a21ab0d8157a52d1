// The desktop application: one window holding the system's web view with the document. Each
// system implements it in its own folder (gtk/gtk_app.cpp with WebKitGTK, win/win_app.cpp with
// WebView2).
#pragma once

#include <optional>
#include <string>

namespace velk {

struct window_options {
    // Started by WebKitWebDriver: the window is made when the automation session asks for it
    // (WebKitGTK only; refused elsewhere).
    bool automation = false;
};

// Runs until the window is closed. Answers nothing on a normal end (and when a second start
// only brought the running window forward), else the failure.
std::optional<std::string> run_window_app(int argc, char** argv, const window_options& options);

}  // namespace velk
