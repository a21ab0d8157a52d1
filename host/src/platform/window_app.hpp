// The desktop application: one window holding the system's web view with the document. Each
// system implements it in its own folder (gtk/gtk_app.cpp with WebKitGTK, win/win_app.cpp with
// WebView2).
#pragma once

#include "lib/data_layout.hpp"
#include "lib/instance_lock.hpp"

#include <optional>
#include <string>

namespace velk {

struct window_options {
    // Started by WebKitWebDriver: the window is made when the automation session asks for it
    // (WebKitGTK only; refused elsewhere).
    bool automation = false;
};

// Runs until the window is closed, holding `lock` on the data folder. Answers nothing on a
// normal end, else the failure.
std::optional<std::string> run_window_app(int argc, char** argv, const window_options& options,
                                          const data_layout& layout, instance_lock& lock);

// Whether a display can be opened (a second start without a window shows its message there).
bool show_already_open_message(int argc, char** argv, const std::string& text);

}  // namespace velk
