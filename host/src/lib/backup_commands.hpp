// The four backup-file commands. They work on plain files in one folder of the user's profile
// and know nothing of what the files hold.
#pragma once

#include "lib/command_result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velk {

inline constexpr std::string_view k_unknown_path = "unknown path";
inline constexpr std::string_view k_invalid_backup_name = "nombre de copia invalido";

// Keeps only ASCII letters, digits, "-", "_" and "."; nothing else is changed. Answers nothing
// when what is left is empty or begins with "." (so a name can never leave the folder).
std::optional<std::string> clean_backup_name(std::string_view requested);

class backup_commands {
public:
    // `folder` is the copies folder; nothing when the system has no per-user data folder.
    explicit backup_commands(std::optional<std::filesystem::path> folder) : m_folder(std::move(folder)) {}

    command_result write(std::string_view name, std::string_view contents) const;
    command_result read(std::string_view name) const;
    command_result list() const;
    command_result remove(std::string_view name) const;

private:
public:
    // The backup folder, created with its parents, or the error text.
    std::variant<std::filesystem::path, std::string> folder() const;
    // The folder joined with the cleaned name, or the error text.
    std::variant<std::filesystem::path, std::string> file_for(std::string_view name) const;

private:
    std::optional<std::filesystem::path> m_folder;
};

}  // namespace velk
