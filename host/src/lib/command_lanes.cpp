/*
 * Runs posted jobs one at a time on a worker thread, or on a caller's thread borrowed while the
 * lane is idle. One mutex guards the queue and flags, and m_busy keeps worker and borrower from
 * overlapping. Jobs run with the mutex released, so a job may itself post to its lane.
 */
#include "lib/command_lanes.hpp"

namespace velk {

command_lane::~command_lane() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void command_lane::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // Started under the lock, so two first posts cannot both create the thread.
        if (!m_thread.joinable()) m_thread = std::thread(&command_lane::run, this);
    }
    m_wake.notify_one();
}

bool command_lane::run_here_if_idle(const std::function<void()>& job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_busy || !m_jobs.empty()) return false;
        m_busy = true;
    }
    // Whatever way the job leaves, the lane takes up what was posted meanwhile.
    struct release {
        command_lane& lane;
        ~release() {
            {
                std::lock_guard lock(lane.m_mutex);
                lane.m_busy = false;
                if (lane.m_jobs.empty()) lane.m_idle.notify_all();
            }
            // The worker ignores wake-ups while m_busy is set, so without this one a job posted
            // meanwhile could sit unrun.
            lane.m_wake.notify_one();
        }
    } done{*this};
    job();
    return true;
}

// Must not be called from a job of this lane: m_busy would stay true and the wait never end.
void command_lane::drain() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_jobs.empty() && !m_busy; });
}

void command_lane::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return !m_busy && (m_stop || !m_jobs.empty()); });
        // Jobs already queued still run, so a last write is never dropped at shutdown.
        if (m_jobs.empty()) return;
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Set before unlocking, so an empty queue is not mistaken for an idle lane.
        m_busy = true;
        lock.unlock();
        job();
        lock.lock();
        m_busy = false;
        if (m_jobs.empty()) m_idle.notify_all();
    }
}

}  // namespace velk
