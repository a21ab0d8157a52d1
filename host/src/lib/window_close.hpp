// Closing the window without losing the page's last writes. The page keeps writes in order and
// sends them as it goes; before the window goes (or the session ends), the host asks the page to
// run its close routine, which sends what is pending, waits for the host's answers, and writes one
// last copy. The window waits for that, but never longer than the limit: a page that hangs must
// not keep the program open. Both windows (WebKitGTK, WebView2) use this one routine name, limit
// and flow.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace velk {

// The page's close routine (an async function the document installs on window).
inline constexpr std::string_view k_close_routine = "__velkCerrar";
inline constexpr std::chrono::seconds k_close_limit{5};

// An async function body that awaits the routine and answers true whatever happens, for a
// web view that awaits a promise itself (WebKitGTK's call_async_javascript_function).
std::string close_routine_awaited_body();

// A script that starts the routine and, once it settled (or at once, when the page has none),
// tells the host through the bridge with `page_release`. For a web view that cannot await a
// page's promise (WebView2's ExecuteScript): the host waits for that command instead. The
// script's own value is false when the page has no bridge, so nothing will come.
std::string close_routine_then_release_script();

// The window's side of the flush. A flush runs once at a time; a close asked meanwhile waits for
// the running one, and the window goes when the flush settles (answered, failed or timed out).
class flush_flow {
public:
    enum class reason {
        close,        // the user closes the window
        session_end,  // the system logs off or shuts down: flush, the process then ends anyway
    };

    // True when a flush must be started now (none is running).
    bool begin(reason why);
    // The running flush settled. True when the window must go now.
    bool settle();

    bool flushing() const { return m_flushing; }
    bool closing() const { return m_closing; }

private:
    bool m_flushing = false;
    bool m_closing = false;
    bool m_gone = false;
};

}  // namespace velk
