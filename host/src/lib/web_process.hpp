// What the window does when a process of its web view fails. The page is the cashier's screen:
// a page whose process died is loaded again (the store lives in the host, nothing stored is
// lost), but a page that is only busy (a long report, a restore) is left to finish, because
// loading it again would drop the writes it has not sent yet. Only when it stays unresponsive
// for long is the owner asked whether to wait or reload. Both windows (WebKitGTK, WebView2) ask
// this policy; only the names of the failures differ.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace velk {

enum class web_process_failure {
    browser_exited,       // the whole web view is gone: a new one must be made
    render_exited,        // the page's process died: its screen is blank
    render_unresponsive,  // the page's process is busy or hung; reported again every few seconds
    other_exited,         // a helper (GPU, utility, a frame's own process) that restarts by itself
};

enum class failure_action {
    nothing,
    reload,             // load the document again in the same web view
    ask_unresponsive,   // ask the owner: wait, or reload
    ask_crashing,       // the page keeps dying: ask the owner before loading it yet again
    rebuild,            // make a new web view once the old browser process has exited
};

inline constexpr std::string_view k_unresponsive_question = "VELK no responde. ¿Esperar o recargar?";
inline constexpr std::string_view k_crashing_question =
    "La pantalla de VELK se cerró varias veces seguidas. Lo guardado está a salvo. ¿Recargar?";
inline constexpr std::string_view k_wait_button = "Esperar";
inline constexpr std::string_view k_reload_button = "Recargar";

class web_process_policy {
public:
    using clock = std::chrono::steady_clock;
    // Unresponsive this long before the owner is asked (and again after each "Esperar").
    static constexpr clock::duration k_patience = std::chrono::seconds(30);
    // No unresponsive report for this long: the page recovered, the count starts over.
    static constexpr clock::duration k_recovered = std::chrono::seconds(10);
    // More page deaths than this within the window below and the owner is asked first.
    static constexpr int k_crashes_before_asking = 3;
    static constexpr clock::duration k_crash_window = std::chrono::minutes(2);

    failure_action on_failure(web_process_failure kind, clock::time_point now);
    // The owner answered a question: reload (true) or wait (false).
    void on_answer(bool reload, clock::time_point now);
    // A question is on screen: reports meanwhile change nothing.
    bool asking() const { return m_asking; }

private:
    std::optional<clock::time_point> m_unresponsive_since;
    std::optional<clock::time_point> m_last_unresponsive;
    clock::time_point m_crash_window_start{};
    int m_crashes = 0;
    bool m_asking = false;
};

// How the window's own program ended, as the process that keeps it sees it.
enum class program_end {
    exited,   // it returned a status of its own: closed, refused to start, handed over
    crashed,  // it died of a fault (WebKitGTK aborts the whole program when a new web process
              // dies before it has said who it is)
    stopped,  // it was stopped from outside (a signal, the session ending)
};

inline constexpr std::string_view k_keeps_crashing =
    "VELK se cerró por un fallo varias veces seguidas. Lo guardado está a salvo: vuelve a abrir VELK.";

// Whether the keeper starts the window again after it ended. A crash opens it again, with the
// line that says the screen was restarted; a window that keeps crashing is not restarted without
// end, and whatever else ended it is left ended.
class window_keeper_policy {
public:
    using clock = std::chrono::steady_clock;
    static constexpr int k_restarts_allowed = 3;
    static constexpr clock::duration k_restart_window = std::chrono::minutes(2);

    bool restart(program_end end, clock::time_point now);
    // How many times the window was started again so far.
    int restarts() const { return m_restarts; }

private:
    int m_restarts = 0;
    int m_recent = 0;
    clock::time_point m_window_start{};
};

}  // namespace velk
