// Whole-file writes that a crash can never leave half done.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace velk {

// A hidden temporary file in the target's folder is written and flushed to disk, then renamed
// over the target, then the folder itself is flushed. A reader sees either the old content or
// the new one, never a mix. The temporary file has no name while it is written where the file
// system allows it, so a crash leaves nothing behind; its name, when it has one, starts with
// `k_temp_prefix`, a name no cleaned name can take. Files are readable by the user only.
inline constexpr std::string_view k_temp_prefix = ".velk-tmp-";

class atomic_file_writer {
public:
    explicit atomic_file_writer(std::filesystem::path target);
    ~atomic_file_writer();  // a writer never committed leaves the target as it was
    atomic_file_writer(const atomic_file_writer&) = delete;
    atomic_file_writer& operator=(const atomic_file_writer&) = delete;

    // The first error of opening or writing, if any; later writes then do nothing.
    std::error_code write(std::string_view data);
    // Makes the written content the target's, durably.
    std::error_code commit();

private:
    struct state;
    std::unique_ptr<state> m_state;
};

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view contents);

// Moves a finished file over `to` in one step, durably: `to` names the old file or the new one,
// never neither.
std::error_code move_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velk
