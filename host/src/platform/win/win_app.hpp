// The desktop application on Windows: one window holding the WebView2 web view with the
// document.
#pragma once

#include <optional>
#include <string>

namespace velk {

struct window_options {
    // Driving the window through WebDriver exists on Linux only; on Windows it is refused.
    bool automation = false;
};

// Runs until the window is closed. Answers nothing on a normal end (and when a second start
// only brought the running window forward), else the failure.
std::optional<std::string> run_window_app(int argc, char** argv, const window_options& options);

}  // namespace velk
