// Where a download lands: the suggested name without any folder part, numbered " (1)", " (2)"…
// before its extension when a file of that name is already there, so nothing is overwritten.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velk {

// The last path component of a suggested name (either slash counts as a separator); names
// that are empty or only dots become "descarga".
std::string clean_download_name(std::string_view suggested);

// "name.ext", then "name (1).ext", "name (2).ext"… : the first for which `taken` is false.
std::string unique_download_name(std::string_view clean_name,
                                 const std::function<bool(const std::string&)>& taken);

// The user's downloads folder: `special_dir` when given, else $HOME/Downloads.
std::filesystem::path downloads_folder(const char* special_dir);

}  // namespace velk
