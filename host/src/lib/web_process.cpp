/*
 * Chooses the next step from failure reports and the times the caller passes in; it carries out
 * nothing itself. Once on_failure returns a question, m_asking mutes page reports until on_answer
 * or a browser exit clears it. The window keeper counts crashes in a similar time window.
 */
#include "lib/web_process.hpp"

namespace velk {

failure_action web_process_policy::on_failure(web_process_failure kind, clock::time_point now) {
    switch (kind) {
        case web_process_failure::browser_exited:
            m_unresponsive_since.reset();
            m_last_unresponsive.reset();
            m_asking = false;
            return failure_action::rebuild;
        case web_process_failure::render_exited:
            m_unresponsive_since.reset();
            m_last_unresponsive.reset();
            if (m_asking) return failure_action::nothing;
            // The window starts at its first death and does not slide: deaths at 0, 30 and 60 s
            // reload, a fourth at 90 s asks.
            if (m_crashes == 0 || now - m_crash_window_start > k_crash_window) {
                m_crash_window_start = now;
                m_crashes = 0;
            }
            if (++m_crashes > k_crashes_before_asking) {
                m_asking = true;
                return failure_action::ask_crashing;
            }
            return failure_action::reload;
        case web_process_failure::render_unresponsive:
            if (m_asking) return failure_action::nothing;
            // A gap over 10 s starts a new spell; reports every 5 s from 0 keep the start and ask
            // at 30 s.
            if (!m_last_unresponsive || now - *m_last_unresponsive > k_recovered) m_unresponsive_since = now;
            m_last_unresponsive = now;
            if (now - *m_unresponsive_since >= k_patience) {
                m_asking = true;
                return failure_action::ask_unresponsive;
            }
            return failure_action::nothing;
        case web_process_failure::other_exited:
            return failure_action::nothing;
    }
    return failure_action::nothing;
}

void web_process_policy::on_answer(bool reload, clock::time_point now) {
    m_asking = false;
    if (reload) {
        m_unresponsive_since.reset();
        m_last_unresponsive.reset();
        // After a wait the count stays, so another death in the same window asks again.
        m_crashes = 0;
    } else if (m_unresponsive_since) {
        // Waiting buys another full stretch of patience before the question comes back.
        m_unresponsive_since = now;
        m_last_unresponsive = now;
    }
}

bool window_keeper_policy::restart(program_end end, clock::time_point now) {
    if (end != program_end::crashed) return false;
    if (m_recent == 0 || now - m_window_start > k_restart_window) {
        m_window_start = now;
        m_recent = 0;
    }
    // A refused crash still counts here, but not in m_restarts.
    if (++m_recent > k_restarts_allowed) return false;
    ++m_restarts;
    return true;
}

}  // namespace velk
