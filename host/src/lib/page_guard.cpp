#include "lib/page_guard.hpp"

namespace velk {

bool page_guard::claim(std::string_view page, clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (page.empty()) return false;
    const bool free = m_owner.empty() || m_owner == page || m_newest_takes_over || m_released || now - m_seen > m_lease;
    if (!free) return false;
    m_owner = page;
    m_seen = now;
    m_released = false;
    return true;
}

bool page_guard::check(std::string_view page, clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (page.empty() || m_owner != page) return false;
    m_seen = now;
    return true;
}

void page_guard::release(std::string_view page) {
    std::lock_guard lock(m_mutex);
    // The page stays the holder until another one comes: its last writes, sent as it closes,
    // may arrive after this and must still land. Its lease simply counts as run out.
    if (!page.empty() && m_owner == page) m_released = true;
}

}  // namespace velk
