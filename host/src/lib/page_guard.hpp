// One page writes the store at a time. The window only ever shows one page, so its newest page
// always takes the store over (after a reload the old page is gone). In serve mode several
// browser tabs can reach the program: the first to load holds the store, and keeps it while it
// lives by its heartbeat: a request the host holds open and answers now and then, which the page
// sends again at once. Another tab is refused until the holder closes (it says so as it goes),
// dies (its open request is dropped by the browser), or stops sending its heartbeat for longer
// than the grace.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

class page_guard {
public:
    using clock = std::chrono::steady_clock;

    // What a heartbeat is answered with.
    enum class beat {
        held,          // the page still holds the store
        after_close,   // it holds it, having taken it over from a page that closed
        after_silence, // it holds it, having taken it over from a page that died or fell silent
        lost,          // another page holds the store now
    };
    using beat_reply = std::function<void(beat)>;

    // `grace`: how long a holder may be without a heartbeat waiting before another page may take
    // the store. `beat_every`: how long the host holds a heartbeat before answering it.
    page_guard(bool newest_takes_over, clock::duration grace, clock::duration beat_every = std::chrono::seconds(10))
        : m_newest_takes_over(newest_takes_over), m_grace(grace), m_beat_every(beat_every) {}
    // Heartbeats still waiting are answered `lost`: nothing waits on a guard that is gone.
    ~page_guard();
    page_guard(const page_guard&) = delete;
    page_guard& operator=(const page_guard&) = delete;

    // A page loading the store: true when it now holds it.
    bool claim(std::string_view page, clock::time_point now = clock::now());
    // Any other command of a page: true when the page holds the store (its lease is renewed).
    bool check(std::string_view page, clock::time_point now = clock::now());
    // The page is going away; the next page that loads may take the store.
    void release(std::string_view page);
    // A request of the page was dropped before its answer: the browser let go of the page (it
    // crashed, or its tab or window was closed). The next page may take the store at once.
    void gone(std::string_view page);

    // A heartbeat of `page`: answered at once when the page does not hold the store, or when it
    // has news (the first heartbeat after it took the store over says how), else held until
    // `tick` finds it due or the page loses the store.
    void heartbeat(std::string_view page, beat_reply reply, clock::time_point now = clock::now());
    // Answers the heartbeats that are due. Called about once a second.
    void tick(clock::time_point now = clock::now());

private:
    struct waiting {
        std::string page;
        beat_reply reply;
        clock::time_point due;
    };
    enum class left { no, closed, died };
    // Takes out the heartbeats of pages other than `keep` (all when empty), to answer them outside
    // the lock.
    std::vector<waiting> take_waiting_except(std::string_view keep);
    static void answer_all(std::vector<waiting>& list, beat b);

    std::mutex m_mutex;
    bool m_newest_takes_over;
    clock::duration m_grace;
    clock::duration m_beat_every;
    std::string m_owner;
    clock::time_point m_seen{};
    left m_left = left::no;
    // How the holder came to hold the store, until its first heartbeat has said so.
    beat m_news = beat::held;
    std::vector<waiting> m_waiting;
};

}  // namespace velk
