// The desktop application: one GTK window holding the WebKitGTK web view with the document.
#pragma once

#include <optional>
#include <string>

namespace velk {

struct window_options {
    // Started by WebKitWebDriver: the window is made when the automation session asks for it.
    bool automation = false;
};

// Runs until the window is closed. Answers nothing on a normal end, else the failure.
std::optional<std::string> run_window_app(int argc, char** argv, const window_options& options);

}  // namespace velk
