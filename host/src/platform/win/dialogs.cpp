#include "platform/win/dialogs.hpp"

#include "lib/app_description.hpp"
#include "lib/win/win_text.hpp"

#include <commctrl.h>

namespace velk::win {

namespace {

constexpr int k_accept = 100;
constexpr int k_cancel = 101;

// A task dialog carries its own button texts, so they are Spanish on any Windows; without the
// common controls it needs, a message box with the system's own buttons stands in.
int run_dialog(HWND owner, const std::string& text, bool asks) {
    const std::wstring title = widen(app::window_title);
    const std::wstring body = widen(text);
    const TASKDIALOG_BUTTON buttons[] = {{k_accept, L"Aceptar"}, {k_cancel, L"Cancelar"}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW | (asks ? TDF_ALLOW_DIALOG_CANCELLATION : 0);
    config.pszWindowTitle = title.c_str();
    config.pszContent = body.c_str();
    config.pszMainIcon = asks ? nullptr : TD_INFORMATION_ICON;
    config.pButtons = buttons;
    config.cButtons = asks ? 2 : 1;
    config.nDefaultButton = k_accept;
    int chosen = 0;
    if (SUCCEEDED(TaskDialogIndirect(&config, &chosen, nullptr, nullptr))) return chosen;
    const int answer = MessageBoxW(owner, body.c_str(), title.c_str(),
                                   asks ? (MB_OKCANCEL | MB_ICONQUESTION) : (MB_OK | MB_ICONINFORMATION));
    return answer == IDOK ? k_accept : k_cancel;
}

}  // namespace

void show_message(HWND owner, const std::string& text) { run_dialog(owner, text, false); }

bool ask(HWND owner, const std::string& question) { return run_dialog(owner, question, true) == k_accept; }

}  // namespace velk::win
