// Whole-file writes that a crash can never leave half done.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace velk {

// Writes `contents` as the whole of `target`: a hidden temporary file in the same folder is
// written and flushed to disk, then renamed over the target, then the folder itself is flushed.
// A reader sees either the old content or the new one, never a mix. The temporary file has no
// name while it is written where the file system allows it, so a crash leaves nothing behind;
// its name, when it has one, starts with `k_temp_prefix`, a name no cleaned name can take.
inline constexpr std::string_view k_temp_prefix = ".velk-tmp-";

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view contents);

}  // namespace velk
