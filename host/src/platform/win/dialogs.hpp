// The program's own dialogs over the window (confirm() and alert() of the page, the questions of
// the window itself, the message when the window cannot start), titled with the window's title and
// with Spanish buttons whatever the language of Windows.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace velk::win {

void show_message(HWND owner, const std::string& text);
// True when the user chose "Aceptar".
bool ask(HWND owner, const std::string& question);
// Offers `buttons` (the first is the default) and answers the index of the one chosen, or -1 when
// the dialog was closed without choosing.
int choose(HWND owner, const std::string& text, std::initializer_list<std::string_view> buttons);

}  // namespace velk::win
