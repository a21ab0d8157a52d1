// Whole-file replacement on Windows: the new content is written and flushed to a hidden-named
// file beside the target, then moved over it with MoveFileExW, which replaces the target in one
// step and, with MOVEFILE_WRITE_THROUGH, returns only once the move is on disk.
#include "lib/atomic_file.hpp"

#include <windows.h>

#include <random>
#include <string>

namespace velk {

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

class unique_handle {
public:
    explicit unique_handle(HANDLE h) : m_h(h) {}
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    ~unique_handle() { close(); }
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }
    bool close() {
        if (!valid()) return true;
        const bool ok = CloseHandle(m_h) != 0;
        m_h = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_h;
};

std::wstring random_suffix() {
    static constexpr wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::wstring out;
    for (int i = 0; i < 10; ++i) out.push_back(letters[random() % (sizeof letters / sizeof letters[0] - 1)]);
    return out;
}

std::error_code write_all(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return last_error();
        data.remove_prefix(written);
    }
    return {};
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

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    const auto folder = target.parent_path();
    const std::wstring prefix = std::filesystem::path(std::string(k_temp_prefix)).wstring();
    std::wstring tmp;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = (folder / (prefix + random_suffix())).wstring();
        created = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return last_error();
    }
    if (created == INVALID_HANDLE_VALUE) return std::make_error_code(std::errc::file_exists);
    unique_handle file(created);

    auto fail = [&](std::error_code ec) {
        file.close();
        DeleteFileW(tmp.c_str());
        return ec;
    };
    if (auto ec = write_all(file.get(), contents)) return fail(ec);
    if (!FlushFileBuffers(file.get())) return fail(last_error());
    if (!file.close()) return fail(last_error());
    if (!move_replacing(tmp, target.wstring())) return fail(last_error());
    return {};
}

}  // namespace velk
