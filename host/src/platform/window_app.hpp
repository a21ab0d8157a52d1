// The desktop application: one window holding the system's web view with the document. Each
// system implements it in its own folder (gtk/gtk_app.cpp with WebKitGTK, win/win_app.cpp with
// WebView2).
#pragma once

#include "lib/check_run.hpp"
#include "lib/data_layout.hpp"
#include "lib/instance_lock.hpp"

#include <functional>
#include <optional>
#include <string>

namespace velk {

struct window_options {
    // Started by WebKitWebDriver: the window is made when the automation session asks for it
    // (WebKitGTK only; refused elsewhere).
    bool automation = false;
    // How many times the window's program was started again after a crash (see
    // keep_window_running): the page then says its screen was restarted.
    int restarts = 0;
};

// Runs until the window is closed, holding `lock` on the data folder. Answers nothing on a
// normal end, else the failure (which the window has already shown the owner, where it could).
std::optional<std::string> run_window_app(int argc, char** argv, const window_options& options,
                                          const data_layout& layout, instance_lock& lock);

// Runs the window's program, `run_once` (given how many times it was started again; answers its
// exit status), so that a crash of the program itself does not end the shop's window: on Linux
// WebKitGTK aborts the whole program when a new web process dies before it has said who it is,
// so the program runs in a child of a small keeper that starts it again (a few times, then says
// so). Where the web view never takes the program down with it (WebView2), it simply runs.
// Answers the status to exit with.
int keep_window_running(int argc, char** argv, const std::function<int(int restarts)>& run_once);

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
