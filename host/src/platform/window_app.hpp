// The desktop application: one window holding the system's web view with the document. Each
// system implements it in its own folder (gtk/gtk_app.cpp with WebKitGTK, win/win_app.cpp with
// WebView2).
#pragma once

#include "lib/check_run.hpp"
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
// normal end, else the failure (which the window has already shown the owner, where it could).
std::optional<std::string> run_window_app(int argc, char** argv, const window_options& options,
                                          const data_layout& layout, instance_lock& lock);

// The one-command check of this machine: opens the real window on a temporary data folder, goes
// through the program's main paths within `limits` and writes a report. Answers the exit status:
// 0 when every step passed.
int run_check(int argc, char** argv, const check_limits& limits);

// A message in a dialog of the program's own (a later start, a fatal error). False when no dialog
// can be shown (no display).
bool show_message_box(int argc, char** argv, const std::string& text);

// Opens a web address in the user's default browser. False when that could not be asked.
bool open_address_in_browser(int argc, char** argv, const std::string& address);

}  // namespace velk
