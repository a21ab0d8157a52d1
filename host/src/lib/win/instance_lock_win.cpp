// One program per data folder on Windows. The lock is `velk.lock` in the data folder, kept
// open without sharing: Windows closes the handle when the process ends in any way, so a crash
// never leaves the store locked. The door is a named pipe whose name comes from the data
// folder's path, open to the same user only and to no other machine.
#include "lib/instance_lock.hpp"

#include "lib/text_utils.hpp"
#include "lib/utf8_paths.hpp"

#include <windows.h>
#include <sddl.h>

#include <cwctype>
#include <thread>
#include <vector>

namespace velk {

namespace {

constexpr DWORD k_knock_timeout_ms = 3000;

class handle {
public:
    explicit handle(HANDLE h = nullptr) : m_h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { if (m_h) CloseHandle(m_h); }
    HANDLE get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    HANDLE m_h;
};

// \\.\pipe\velk-<hash of the data folder's path, case folded as Windows compares paths>.
std::wstring door_name(const data_layout& layout) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const wchar_t c : layout.root().wstring()) {
        hash = (hash ^ static_cast<std::uint64_t>(std::towlower(c))) * 1099511628211ull;
    }
    wchar_t hex[17];
    swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return std::wstring(L"\\\\.\\pipe\\velk-") + hex;
}

// A security descriptor that lets only the current user in.
std::wstring current_user_only() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return {};
    std::wstring sddl = std::wstring(L"D:P(A;;GA;;;") + sid + L")";
    LocalFree(sid);
    return sddl;
}

// Waits for an overlapped operation, the stop event (when given) or the timeout. True when the
// operation finished.
bool finish(HANDLE pipe, OVERLAPPED& ov, DWORD timeout_ms, HANDLE stop, DWORD& transferred) {
    const HANDLE waits[2] = {ov.hEvent, stop};
    const DWORD r = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeout_ms);
    if (r != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &ov, &transferred, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &ov, &transferred, FALSE) != 0;
}

// Reads up to a line end within the time; false on timeout, stop or error.
bool read_line(HANDLE pipe, std::string& out, HANDLE stop) {
    char buf[256];
    while (out.find('\n') == std::string::npos && out.size() < 4096) {
        handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        DWORD got = 0;
        if (!ReadFile(pipe, buf, sizeof buf, &got, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING || !finish(pipe, ov, k_knock_timeout_ms, stop, got)) return false;
        }
        if (got == 0) break;
        out.append(buf, got);
    }
    if (const auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
    return true;
}

void write_all(HANDLE pipe, std::string_view data) {
    handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD written = 0;
    if (!WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &written, &ov) &&
        GetLastError() == ERROR_IO_PENDING) {
        finish(pipe, ov, k_knock_timeout_ms, nullptr, written);
    }
}

// The lock could not be made or taken: why, in the owner's words. The folder's error comes from
// std::filesystem, which may give it as a C library code rather than the system's own.
std::string lock_refusal(const std::filesystem::path& folder, const std::filesystem::path& file, std::error_code ec) {
    lock_problem problem = lock_problem::other;
    const bool system = ec.category() == std::system_category();
    if ((system && ec.value() == ERROR_WRITE_PROTECT) || ec == std::errc::read_only_file_system) {
        problem = lock_problem::read_only;
    } else if ((system && ec.value() == ERROR_ACCESS_DENIED) || ec == std::errc::permission_denied) {
        problem = lock_problem::no_permission;
    }
    return lock_refusal_text(problem, folder, file, os_error_text(ec));
}

}  // namespace

struct instance_lock::state {
    std::shared_ptr<answer_slot> slot = std::make_shared<answer_slot>();
    HANDLE lock = INVALID_HANDLE_VALUE;
    std::filesystem::path root;
    HANDLE stop = nullptr;
    std::thread listener;

    ~state() {
        if (listener.joinable()) {
            SetEvent(stop);
            listener.join();
        }
        if (stop) CloseHandle(stop);
        if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);  // closing the handle drops the lock
    }
};

instance_lock::instance_lock(std::unique_ptr<state> s) : m_state(std::move(s)) {}
instance_lock::instance_lock(instance_lock&&) noexcept = default;
instance_lock& instance_lock::operator=(instance_lock&&) noexcept = default;
instance_lock::~instance_lock() = default;

std::variant<instance_lock, instance_lock::busy, std::string> instance_lock::acquire(const data_layout& layout) {
    auto s = std::make_unique<state>();
    s->root = layout.root();
    if (const auto ec = data_layout::make_private_folder(layout.root())) {
        return lock_refusal(layout.root(), layout.root(), ec);
    }
    const std::wstring path = layout.lock_file().wstring();
    // Readable by others (it holds nothing), writable by none while held.
    s->lock = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s->lock == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return busy{};
        return lock_refusal(layout.root(), layout.lock_file(), {static_cast<int>(err), std::system_category()});
    }
    return instance_lock(std::move(s));
}

void instance_lock::listen(std::function<std::string(std::string_view)> answer) {
    auto& s = *m_state;
    if (s.lock == INVALID_HANDLE_VALUE) return;
    if (s.listener.joinable()) {
        std::lock_guard lock(s.slot->mutex);
        s.slot->answer = std::move(answer);
        return;
    }
    s.slot->answer = std::move(answer);
    // The door exists when this returns (a knock right after finds it), and stays one pipe
    // instance, connected again after each visitor, so there is never a moment without it.
    const std::wstring sddl = current_user_only();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl.empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return;  // without a door limited to this user, no door
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, descriptor, FALSE};
    // The first instance only: a pipe of that name made by anyone else is never served.
    const HANDLE pipe = CreateNamedPipeW(door_name(data_layout(s.root)).c_str(),
                                         PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                         4096, 4096, 0, &sa);
    LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE) return;
    s.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!s.stop) {
        CloseHandle(pipe);
        return;
    }
    s.listener = std::thread([pipe, stop = s.stop, slot = s.slot] {
        const handle owned(pipe);
        for (;;) {
            handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            OVERLAPPED ov{};
            ov.hEvent = event.get();
            bool connected = ConnectNamedPipe(pipe, &ov) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
            if (!connected && GetLastError() == ERROR_IO_PENDING) {
                DWORD ignored = 0;
                connected = finish(pipe, ov, INFINITE, stop, ignored);
            }
            if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
            if (connected) {
                std::string request;
                if (read_line(pipe, request, stop)) write_all(pipe, slot->reply(request) + "\n");
                FlushFileBuffers(pipe);
            }
            DisconnectNamedPipe(pipe);
        }
    });
}

std::optional<std::string> knock(const data_layout& layout, std::string_view request) {
    // The program asked to come to the front may then take the foreground from this one.
    AllowSetForegroundWindow(ASFW_ANY);
    const std::wstring name = door_name(layout);
    if (!WaitNamedPipeW(name.c_str(), k_knock_timeout_ms)) return std::nullopt;
    handle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr));
    if (!pipe) return std::nullopt;
    write_all(pipe.get(), std::string(request) + "\n");
    std::string line;
    if (!read_line(pipe.get(), line, nullptr)) return std::nullopt;
    return line;
}

}  // namespace velk
