#include "lib/page_guard.hpp"

#include <algorithm>
#include <iterator>

namespace velk {

page_guard::~page_guard() {
    std::vector<waiting> all;
    {
        std::lock_guard lock(m_mutex);
        all.swap(m_waiting);
    }
    answer_all(all, beat::lost);
}

std::vector<page_guard::waiting> page_guard::take_waiting_except(std::string_view keep) {
    std::vector<waiting> out;
    const auto split = std::stable_partition(m_waiting.begin(), m_waiting.end(),
                                             [&](const waiting& w) { return !keep.empty() && w.page == keep; });
    std::move(split, m_waiting.end(), std::back_inserter(out));
    m_waiting.erase(split, m_waiting.end());
    return out;
}

void page_guard::answer_all(std::vector<waiting>& list, beat b) {
    for (auto& w : list) w.reply(b);
}

bool page_guard::claim(std::string_view page, clock::time_point now) {
    std::vector<waiting> displaced;
    {
        std::lock_guard lock(m_mutex);
        if (page.empty()) return false;
        if (m_owner != page) {
            const bool beating = std::any_of(m_waiting.begin(), m_waiting.end(),
                                             [&](const waiting& w) { return w.page == m_owner; });
            const bool alive = !m_owner.empty() && m_left == left::no && (beating || now - m_seen <= m_grace);
            if (alive && !m_newest_takes_over) return false;
            // The window's reload is no news; a tab that waited is told how the other one went.
            if (m_owner.empty() || m_newest_takes_over) m_news = beat::held;
            else m_news = m_left == left::closed ? beat::after_close : beat::after_silence;
            displaced = take_waiting_except(page);
            m_owner = page;
            m_left = left::no;
        }
        m_seen = now;
    }
    answer_all(displaced, beat::lost);
    return true;
}

bool page_guard::check(std::string_view page, clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (page.empty() || m_owner != page) return false;
    m_seen = now;
    // A page taken for dead that still speaks is alive; one that closed stays closing.
    if (m_left == left::died) m_left = left::no;
    return true;
}

void page_guard::release(std::string_view page) {
    std::vector<waiting> going;
    {
        std::lock_guard lock(m_mutex);
        // The page stays the holder until another one comes: its last writes, sent as it closes,
        // may arrive after this and must still land. Its lease simply counts as run out.
        if (page.empty() || m_owner != page) return;
        m_left = left::closed;
        going = take_waiting_except({});
    }
    answer_all(going, beat::lost);
}

void page_guard::gone(std::string_view page) {
    std::vector<waiting> going;
    {
        std::lock_guard lock(m_mutex);
        if (page.empty() || m_owner != page || m_left != left::no) return;
        m_left = left::died;
        going = take_waiting_except({});
    }
    answer_all(going, beat::lost);
}

void page_guard::heartbeat(std::string_view page, beat_reply reply, clock::time_point now) {
    beat at_once = beat::lost;
    {
        std::lock_guard lock(m_mutex);
        if (!page.empty() && m_owner == page) {
            m_seen = now;
            if (m_left == left::died) m_left = left::no;
            if (m_news != beat::held) {
                at_once = m_news;
                m_news = beat::held;
            } else {
                m_waiting.push_back({std::string(page), std::move(reply), now + m_beat_every});
                return;
            }
        }
    }
    reply(at_once);
}

void page_guard::tick(clock::time_point now) {
    std::vector<waiting> due;
    {
        std::lock_guard lock(m_mutex);
        const auto split = std::stable_partition(m_waiting.begin(), m_waiting.end(),
                                                 [&](const waiting& w) { return w.due > now; });
        if (split == m_waiting.end()) return;
        std::move(split, m_waiting.end(), std::back_inserter(due));
        m_waiting.erase(split, m_waiting.end());
        // The page sends its next heartbeat as soon as this one is answered: it has the grace
        // from now on.
        m_seen = now;
    }
    answer_all(due, beat::held);
}

}  // namespace velk
