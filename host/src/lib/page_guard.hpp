// One page writes the store at a time. The window only ever shows one page, so its newest page
// always takes the store over (after a reload the old page is gone). In serve mode several
// browser tabs can reach the program: the first to load holds the store; another is refused
// until the holder closes (it says so as it goes) or has been silent for the lease's length.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace velk {

class page_guard {
public:
    using clock = std::chrono::steady_clock;

    page_guard(bool newest_takes_over, clock::duration lease) : m_newest_takes_over(newest_takes_over), m_lease(lease) {}

    // A page loading the store: true when it now holds it.
    bool claim(std::string_view page, clock::time_point now = clock::now());
    // Any other command of a page: true when the page holds the store (its lease is renewed).
    bool check(std::string_view page, clock::time_point now = clock::now());
    // The page is going away; the next page that loads may take the store.
    void release(std::string_view page);

private:
    std::mutex m_mutex;
    bool m_newest_takes_over;
    clock::duration m_lease;
    std::string m_owner;
    clock::time_point m_seen{};
    bool m_released = false;
};

}  // namespace velk
