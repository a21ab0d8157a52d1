// The stand-in runtime's shared state: the configuration the test wrote, the log it reads, the
// window's thread and the hidden window on it through which every event and completion is
// raised, the objects alive, the event tokens given out, and the user data folders whose
// "browser process" is still running.
#pragma once

#include "lib/win/win_text.hpp"
#include "stand_in_object.hpp"

#include <nlohmann/json.hpp>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velk::stand_in {

using Microsoft::WRL::ComPtr;

// A ComPtr that takes over the one reference a new object (or a call that makes one) holds.
// MinGW's ComPtr::Attach takes a reference of its own, unlike WRL's, so it never serves for that.
template <class T>
ComPtr<T> adopt(T* fresh) {
    ComPtr<T> out;
    *out.GetAddressOf() = fresh;
    return out;
}
// Log lines keep their keys in the order written, so they read well.
using json = nlohmann::ordered_json;

struct creation_failure {
    HRESULT hr = E_FAIL;
    int times = -1;         // how many creations fail before one succeeds; -1: all of them
    bool returned = false;  // answered by the call itself rather than by its completion handler
};

struct config {
    // The version the runtime reports; nothing plays "no runtime installed".
    std::optional<std::wstring> version = L"131.0.2903.70";
    std::optional<creation_failure> environment;
    std::optional<creation_failure> controller;
    // CreateWebResourceResponse fails once, while the request for this address is being answered.
    std::optional<std::wstring> failing_response_uri;
    HRESULT failing_response_hr = E_OUTOFMEMORY;
    // How long the old browser process takes to exit after it failed.
    unsigned browser_exit_ms = 1500;
    // AddScriptToExecuteOnDocumentCreated completes this much later, and its script runs only
    // on documents created after that; nothing: at once.
    std::optional<unsigned> late_scripts_ms;
    // AddScriptToExecuteOnDocumentCreated completes with this error, and its script never runs.
    std::optional<HRESULT> failing_script_hr;
    // Interfaces an older runtime lacks (with every one derived from them), by name.
    std::set<std::string> withheld_interfaces;
    // The largest paper (inches) the printers take; Print with more completes with E_INVALIDARG.
    std::optional<double> printer_max_width_in;
    std::optional<double> printer_max_height_in;
};

// A mutex that, once the process is ending, waits only so long: a thread the system stopped
// while it held the lock must not hang the final report written as the DLL detaches.
class exit_safe_mutex {
public:
    void lock() {
        if (!s_exiting) return m_mutex.lock();
        m_owned_at_exit = m_mutex.try_lock_for(std::chrono::milliseconds(500));
    }
    void unlock() {
        if (!s_exiting || m_owned_at_exit) m_mutex.unlock();
    }
    static void process_exiting() { s_exiting = true; }

private:
    std::timed_mutex m_mutex;
    bool m_owned_at_exit = false;
    static inline std::atomic<bool> s_exiting{false};
};

class runtime {
public:
    static runtime& get();

    const config& settings() const { return m_config; }
    // One JSON line in events.jsonl, flushed at once; callable from any thread.
    void log(json line);
    // A breach of the contract: {"fallo": kind, ...details}.
    void fail(const std::string& kind, json details = json::object());

    // The first environment creation fixes the window's thread and starts the hidden window and
    // the reader of steps.jsonl on it.
    void bind_window_thread();
    bool on_window_thread() const;
    DWORD window_thread() const { return m_window_thread; }

    // Work run later from the window thread's message loop (never inside the caller's call).
    void post(std::function<void()> work);
    void post_after(unsigned ms, std::function<void()> work);

    // While the program's handler runs: a message of ours dispatched meanwhile means the handler
    // runs a nested message loop (a modal dialog), which WebView2 does not support.
    class callback_scope {
    public:
        explicit callback_scope(std::string what);
        ~callback_scope();
        callback_scope(const callback_scope&) = delete;
        callback_scope& operator=(const callback_scope&) = delete;
    };

    void born(object_base* object);
    void died(object_base* object);
    // The live object with this id as T, held; nothing once it is gone.
    template <class T>
    ComPtr<T> find(std::uint64_t id) {
        ComPtr<T> out;
        std::lock_guard lock(m_mutex);
        const auto it = m_objects.find(id);
        if (it == m_objects.end()) return out;
        auto* typed = dynamic_cast<T*>(it->second);
        if (typed && it->second->try_hold()) out = adopt(typed);
        return out;
    }

    // The stand-in's own object behind an interface pointer the program handed back, held;
    // nothing when the program made that object itself.
    template <class T, class I>
    ComPtr<T> own(I* pointer) {
        ComPtr<T> out;
        if (!pointer) return out;
        std::lock_guard lock(m_mutex);
        for (const auto& [id, object] : m_objects) {
            auto* typed = dynamic_cast<T*>(object);
            if (typed && static_cast<I*>(typed) == pointer && object->try_hold()) {
                out = adopt(typed);
                break;
            }
        }
        return out;
    }

    std::int64_t token_added(const std::string& event);
    bool token_removed(std::int64_t token);
    // Tokens still registered, by event: all of them, or those among `only`.
    std::map<std::string, int> tokens_left(const std::set<std::int64_t>* only = nullptr) const;

    // Deferrals handed out and not completed, by id, with the web view they belong to.
    void deferral_open(std::uint64_t id, std::uint64_t webview, std::string what);
    // Answers whether the deferral was already reported open when its web view closed.
    bool deferral_closed(std::uint64_t id);
    // The deferrals of a web view (0: of all) still open, marked as reported.
    std::vector<std::string> report_open_deferrals(std::uint64_t webview);

    // A user data folder whose browser process failed and has not exited yet.
    bool folder_busy(const std::wstring& folder) const;
    void set_folder_busy(const std::wstring& folder, bool busy);
    // Counts a creation against its configured failure: the HRESULT to answer, or S_OK.
    creation_failure take_failure(bool environment);
    // The configured response failure: armed when the request for its address is raised, taken
    // by the next CreateWebResourceResponse, once.
    void arm_response_failure(const std::wstring& uri);
    bool response_must_fail();

    // Whether the test withholds this interface, and the note (once per interface) that it did.
    bool withholds(const char* name) const { return m_config.withheld_interfaces.count(name) > 0; }
    void interface_withheld(const char* name, const char* because);

    // The web view and top-level window the steps act on: the newest controller's.
    void set_current(std::uint64_t webview, HWND top);
    std::uint64_t current_webview() const { return m_current_webview; }
    HWND top_window() const { return m_top; }

    // The final report: live objects by interface, tokens never removed, open deferrals.
    void report(const char* why);
    void environment_count(int delta);

    // The folder the test gave (VELK_STAND_IN_DIR), as a Windows path with a trailing slash.
    const std::wstring& folder() const { return m_folder; }

private:
    runtime();
    static LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    void dispatch(std::function<void()>* work);
    void read_steps();

    mutable exit_safe_mutex m_mutex;
    exit_safe_mutex m_log_mutex;
    std::wstring m_folder;
    HANDLE m_log = INVALID_HANDLE_VALUE;
    std::uint64_t m_line = 0;
    ULONGLONG m_start = GetTickCount64();
    config m_config;
    DWORD m_window_thread = 0;
    HWND m_dispatcher = nullptr;
    std::map<UINT_PTR, std::function<void()>> m_timers;
    UINT_PTR m_next_timer = 1;
    std::vector<std::string> m_callbacks;  // program handlers running now, innermost last
    std::set<std::string> m_nested_reported;
    std::map<std::uint64_t, object_base*> m_objects;
    std::map<std::int64_t, std::string> m_tokens;
    std::int64_t m_next_token = 1;
    struct open_deferral {
        std::uint64_t webview;
        std::string what;
        bool reported = false;
    };
    std::map<std::uint64_t, open_deferral> m_deferrals;
    std::set<std::wstring> m_busy_folders;
    int m_environment_creations = 0;
    int m_controller_creations = 0;
    bool m_response_failure_taken = false;
    bool m_response_failure_armed = false;
    std::set<std::string> m_withheld_reported;
    std::uint64_t m_current_webview = 0;
    HWND m_top = nullptr;
    int m_environments = 0;
};

// The log and the steps speak UTF-8, the program UTF-16 (a null text is an empty one).
inline std::string utf8(std::wstring_view text) { return win::narrow(text); }
inline std::string utf8(const wchar_t* text) { return text ? win::narrow(text) : std::string(); }
inline std::wstring wide(std::string_view text) { return win::widen(text); }
// A copy the caller frees with CoTaskMemFree, as WebView2's string getters give.
LPWSTR co_string(std::wstring_view text);
std::string hr_text(HRESULT hr);
// "0x80070005", a number, or a name the tests use ("E_ACCESSDENIED").
HRESULT hr_from(const json& value, HRESULT fallback);

// Defined in steps.cpp: one step of steps.jsonl, run on the window's thread.
void run_step(const json& step);

}  // namespace velk::stand_in
