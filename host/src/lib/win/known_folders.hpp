// Windows known folders, asked of the shell (they follow the user's redirections).
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <optional>

namespace velk::win {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id);

}  // namespace velk::win
