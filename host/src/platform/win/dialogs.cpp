#include "platform/win/dialogs.hpp"

#include "lib/app_description.hpp"
#include "lib/win/win_text.hpp"

#include <commctrl.h>

#include <vector>

namespace velk::win {

namespace {

constexpr int k_first_button = 100;

// A task dialog carries its own button texts, so they are Spanish on any Windows; without the
// common controls it needs, a message box with the system's own buttons stands in (its first
// button for the first choice).
int run_dialog(HWND owner, const std::string& text, std::initializer_list<std::string_view> buttons, bool information) {
    const std::wstring title = widen(app::window_title);
    const std::wstring body = widen(text);
    std::vector<std::wstring> labels;
    for (const auto b : buttons) labels.push_back(widen(b));
    std::vector<TASKDIALOG_BUTTON> list;
    for (std::size_t i = 0; i < labels.size(); ++i) list.push_back({k_first_button + static_cast<int>(i), labels[i].c_str()});
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW | (labels.size() > 1 ? TDF_ALLOW_DIALOG_CANCELLATION : 0);
    config.pszWindowTitle = title.c_str();
    config.pszContent = body.c_str();
    config.pszMainIcon = information ? TD_INFORMATION_ICON : nullptr;
    config.pButtons = list.data();
    config.cButtons = static_cast<UINT>(list.size());
    config.nDefaultButton = k_first_button;
    int chosen = 0;
    if (SUCCEEDED(TaskDialogIndirect(&config, &chosen, nullptr, nullptr))) {
        return chosen >= k_first_button ? chosen - k_first_button : -1;
    }
    const UINT kind = labels.size() > 1 ? (MB_OKCANCEL | MB_ICONQUESTION) : (MB_OK | MB_ICONINFORMATION);
    return MessageBoxW(owner, body.c_str(), title.c_str(), kind) == IDOK ? 0 : -1;
}

}  // namespace

void show_message(HWND owner, const std::string& text) { run_dialog(owner, text, {"Aceptar"}, true); }

bool ask(HWND owner, const std::string& question) { return run_dialog(owner, question, {"Aceptar", "Cancelar"}, false) == 0; }

int choose(HWND owner, const std::string& text, std::initializer_list<std::string_view> buttons) {
    return run_dialog(owner, text, buttons, false);
}

}  // namespace velk::win
