// Whole-file replacement on Windows: the new content is written and flushed to a new file
// beside the target, then moved over it with MoveFileExW, which replaces the target in one step
// and, with MOVEFILE_WRITE_THROUGH, returns only once the move is on disk. The file inherits
// the data folder's permissions (the user's own profile).
#include "lib/atomic_file.hpp"

#include <windows.h>

#include <algorithm>
#include <random>
#include <string>

namespace velk {

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::wstring random_suffix() {
    static constexpr wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::wstring out;
    for (int i = 0; i < 10; ++i) out.push_back(letters[random() % (sizeof letters / sizeof letters[0] - 1)]);
    return out;
}

// A virus scanner or the search indexer may hold the target open for a moment; the move is
// tried again briefly before the error is answered.
bool move_replacing(const std::wstring& from, const std::wstring& to) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD err = GetLastError();
        if (attempt >= 10 || (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION)) return false;
        Sleep(50);
        SetLastError(err);
    }
}

}  // namespace

struct atomic_file_writer::state {
    std::filesystem::path target;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring tmp_name;
    std::error_code error;
    bool committed = false;

    ~state() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (!committed && !tmp_name.empty()) DeleteFileW(tmp_name.c_str());
    }
};

atomic_file_writer::atomic_file_writer(std::filesystem::path target) : m_state(std::make_unique<state>()) {
    auto& s = *m_state;
    s.target = std::move(target);
    const auto folder = s.target.parent_path();
    const std::wstring prefix = std::filesystem::path(std::string(k_temp_prefix)).wstring();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = (folder / (prefix + random_suffix())).wstring();
        s.file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s.file != INVALID_HANDLE_VALUE) {
            s.tmp_name = name;
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            s.error = last_error();
            return;
        }
    }
    s.error = std::make_error_code(std::errc::file_exists);
}

atomic_file_writer::~atomic_file_writer() = default;

std::error_code atomic_file_writer::write(std::string_view data) {
    auto& s = *m_state;
    while (!s.error && !data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), std::size_t{1} << 30));
        DWORD written = 0;
        if (!WriteFile(s.file, data.data(), chunk, &written, nullptr)) s.error = last_error();
        data.remove_prefix(written);
    }
    return s.error;
}

std::error_code atomic_file_writer::commit() {
    auto& s = *m_state;
    if (s.error) return s.error;
    if (!FlushFileBuffers(s.file)) return s.error = last_error();
    const HANDLE file = s.file;
    s.file = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) return s.error = last_error();
    if (!move_replacing(s.tmp_name, s.target.wstring())) return s.error = last_error();
    s.committed = true;
    return {};
}

std::error_code move_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    return move_replacing(from.wstring(), to.wstring()) ? std::error_code{} : last_error();
}

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    atomic_file_writer writer(target);
    if (auto ec = writer.write(contents)) return ec;
    return writer.commit();
}

}  // namespace velk
