// Worker threads that run host commands away from the window's thread, so a long job (a copy,
// an export, a restore) never freezes the window. Each lane runs its jobs one after another in
// the order they were given, so writes to the store keep the page's order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velk {

class command_lane {
public:
    command_lane() = default;
    ~command_lane();
    command_lane(const command_lane&) = delete;
    command_lane& operator=(const command_lane&) = delete;

    // Queues a job; the lane's thread starts with the first one.
    void post(std::function<void()> job);
    // Runs `job` on the calling thread when the lane has nothing queued or running, and answers
    // true; the lane's order holds (what is posted meanwhile waits for it). Answers false, with
    // nothing run, when the lane is busy: the caller posts it instead.
    bool run_here_if_idle(const std::function<void()>& job);
    // Waits until every job queued so far has run.
    void drain();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    // A job runs, on the lane's thread or on a caller's.
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace velk
