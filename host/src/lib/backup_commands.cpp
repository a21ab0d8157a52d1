/*
 * Carries out write, read, list and remove on the copies folder. Write, read and remove reach
 * their file through file_for, which gets the folder from folder() and joins it with the cleaned
 * name; list takes the folder alone. Each step hands on either a path or an error text, and the
 * command turns that text into a failure. Successes carry JSON text: "null", a string or an array
 * of names.
 */
#include "lib/backup_commands.hpp"

#include "lib/atomic_file.hpp"
#include "lib/brotli_stream.hpp"
#include "lib/data_layout.hpp"
#include "lib/text_utils.hpp"
#include "lib/utf8_paths.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

namespace velk {

namespace fs = std::filesystem;

namespace {

// The largest text a compressed copy may unpack to (the imports' own limit).
constexpr std::uint64_t k_max_read_bytes = std::uint64_t{300} * 1024 * 1024;

}  // namespace

// Cleaning drops characters instead of refusing them, so "copia 1/2.json" becomes "copia12.json",
// and different requests can end up naming the same file.
std::optional<std::string> clean_backup_name(std::string_view requested) {
    std::string cleaned;
    for (const char c : requested) {
        // Explicit ASCII ranges keep the result independent of the locale. Both bytes of a UTF-8
        // "ñ" are dropped, so "año.json" gives "ao.json".
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_' || c == '.';
        if (keep) cleaned.push_back(c);
    }
    // Separators are already gone, so checking the first character is enough: "../a.json" has
    // become "..a.json" and is refused, while "a..b" is an ordinary name. It also keeps requests
    // away from names starting with k_temp_prefix.
    if (cleaned.empty() || cleaned.front() == '.') return std::nullopt;
    return cleaned;
}

// All four commands come through here, so even a read or a list makes the folder when it does not
// exist yet.
std::variant<fs::path, std::string> backup_commands::folder() const {
    if (!m_folder) return std::string(k_unknown_path);
    // The data folder above it is private too; both are made (or tightened) here.
    if (auto ec = data_layout::make_private_folder(m_folder->parent_path())) return os_error_text(ec);
    if (auto ec = data_layout::make_private_folder(*m_folder)) return os_error_text(ec);
    return *m_folder;
}

// The folder is dealt with before the name, so its error wins when both are bad.
std::variant<fs::path, std::string> backup_commands::file_for(std::string_view name) const {
    auto dir = folder();
    if (auto* err = std::get_if<std::string>(&dir)) return *err;
    const auto cleaned = clean_backup_name(name);
    if (!cleaned) return std::string(k_invalid_backup_name);
    return std::get<fs::path>(dir) / *cleaned;
}

command_result backup_commands::write(std::string_view name, std::string_view contents) const {
    const auto file = file_for(name);
    if (auto* err = std::get_if<std::string>(&file)) return command_result::failure(*err);
    if (auto ec = write_file_atomically(std::get<fs::path>(file), contents)) {
        return command_result::failure(os_error_text(ec));
    }
    return command_result::success("null");
}

// Unlike remove, a missing file is a failure here.
command_result backup_commands::read(std::string_view name) const {
    const auto file = file_for(name);
    if (auto* err = std::get_if<std::string>(&file)) return command_result::failure(*err);
    const auto& path = std::get<fs::path>(file);

    std::error_code ec;
    if (fs::is_directory(path, ec)) return command_result::failure(os_error_text(std::make_error_code(std::errc::is_a_directory)));
    // A successful open need not touch errno, and a stale value would name the wrong error below.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // With errno still 0 the text would describe success, so ENOENT stands in.
        const int err = errno ? errno : ENOENT;
        return command_result::failure(os_error_text({err, std::generic_category()}));
    }
    std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return command_result::failure(os_error_text(std::make_error_code(std::errc::io_error)));
    // A compressed copy reads as the text it holds.
    if (std::string_view(*clean_backup_name(name)).ends_with(k_compressed_suffix)) {
        bool too_large = false;
        // The limit follows the size on disk: a 5 MiB file may unpack to the full 300 MiB, a 1 MiB
        // one only to 100 MiB.
        auto plain = brotli_decompress(contents, expanded_limit(contents.size(), k_max_read_bytes), &too_large);
        if (!plain) {
            return command_result::failure(too_large ? "la copia comprimida crece más de lo que crece una copia: no se lee"
                                                     : "la copia comprimida no se puede leer");
        }
        contents = std::move(*plain);
    }
    // This must come before dump(), which throws on a string that is not UTF-8.
    if (!is_valid_utf8(contents)) return command_result::failure("el contenido de la copia no es UTF-8 valido");
    return command_result::success(nlohmann::json(std::move(contents)).dump());
}

command_result backup_commands::list() const {
    const auto dir = folder();
    if (auto* err = std::get_if<std::string>(&dir)) return command_result::failure(*err);

    std::error_code ec;
    fs::directory_iterator it(std::get<fs::path>(dir), ec);
    if (ec) return command_result::failure(os_error_text(ec));
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;  // a folder that stops answering mid-way lists what was read
        // A file name with no UTF-8 form yields nothing and is left out of the list.
        auto name = path_to_utf8(it->path().filename());
        // The host's own unfinished writes are not copies; a crash may have left one behind.
        if (name && !name->starts_with(k_temp_prefix)) names.push_back(std::move(*name));
    }
    // std::string compares as unsigned bytes, which is the byte order of the UTF-8 form.
    std::sort(names.begin(), names.end());
    return command_result::success(nlohmann::json(names).dump());
}

command_result backup_commands::remove(std::string_view name) const {
    const auto file = file_for(name);
    if (auto* err = std::get_if<std::string>(&file)) return command_result::failure(*err);
    const auto& path = std::get<fs::path>(file);

    std::error_code ec;
    // The link itself is examined, not what it points to, so a dangling link still counts as
    // present and gets removed.
    const auto status = fs::symlink_status(path, ec);
    // Tested before ec, because a missing file sets ec as well; removing what is not there
    // succeeds.
    if (status.type() == fs::file_type::not_found) return command_result::success("null");
    if (ec) return command_result::failure(os_error_text(ec));
    // Removed as a file: a folder of that name is an error, never removed.
    if (fs::is_directory(status)) return command_result::failure(os_error_text(std::make_error_code(std::errc::is_a_directory)));
    // False with ec clear means the file vanished after the check above, which also counts as
    // removed.
    if (!fs::remove(path, ec) && ec) return command_result::failure(os_error_text(ec));
    return command_result::success("null");
}

}  // namespace velk
