// confirm() and alert() as native dialogs over the window, titled with the window's title and
// with Spanish buttons whatever the language of Windows.
#pragma once

#include <windows.h>

#include <string>

namespace velk::win {

void show_message(HWND owner, const std::string& text);
// True when the user chose "Aceptar".
bool ask(HWND owner, const std::string& question);

}  // namespace velk::win
