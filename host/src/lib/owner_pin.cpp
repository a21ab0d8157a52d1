/*
 * Verifies and changes the owner's PIN, makes repeated failures wait, and remembers which pages
 * have proven it. An entry passes the wait first, then the comparison, and ends by either raising
 * the failure count or clearing it and opening a session for the page. The count and the end of
 * the wait are saved in the store and measured with the caller's now_ms; sessions stay in memory
 * and are timed with m_now. The commands take the mutex once, and the helpers they call rely on it
 * being held.
 */
#include "lib/owner_pin.hpp"

#include "lib/pin_hash.hpp"
#include "lib/store_contract.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velk {

namespace {

constexpr std::int64_t k_free_attempts = 5;
constexpr std::int64_t k_first_wait_ms = 30 * 1000;
constexpr std::int64_t k_longest_wait_ms = 60 * 60 * 1000;
constexpr std::string_view k_failures_name = "pin_fallos";
constexpr std::string_view k_until_name = "pin_hasta";
// Pages that have proven the PIN at once: a handful of tabs and reloads at most.
constexpr std::size_t k_max_unlocked = 16;

}  // namespace

// Four failures cost nothing, the fifth costs 30 s, and each one after doubles it: 60 s at six, 32
// min at eleven. Twelve would give 64 min and is held to one hour. Capping the doublings at 20
// keeps the shift far from overflowing 64 bits.
std::int64_t owner_pin::wait_after(std::int64_t failures) {
    if (failures < k_free_attempts) return 0;
    const auto doublings = std::min<std::int64_t>(20, failures - k_free_attempts);
    return std::min(k_longest_wait_ms, k_first_wait_ms << doublings);
}

void owner_pin::load_attempts() {
    if (m_loaded) return;
    const auto failures = m_db.meta(k_failures_name);
    const auto until = m_db.meta(k_until_name);
    // A store that cannot be read yet is tried again next time; meanwhile the count starts here.
    if (!failures || !until) return;
    // A value never saved reads as 0, which is different from a failed read, handled above.
    m_attempts = {failures->value_or(0), until->value_or(0)};
    m_loaded = true;
}

void owner_pin::save_attempts() {
    // Kept for this run even when the store refuses it.
    if (m_db.set_meta(k_failures_name, m_attempts.failures) && m_db.set_meta(k_until_name, m_attempts.until_ms)) m_loaded = true;
}

// With five failures and the clock set back an hour, the difference is about 3630 s but the answer
// is 30 s. A wait already over gives 0, not a negative number.
std::int64_t owner_pin::wait_left(std::int64_t now_ms) const {
    // Never more than the count calls for: a clock set back does not lock the owner out longer.
    return std::max<std::int64_t>(0, std::min(m_attempts.until_ms - now_ms, wait_after(m_attempts.failures)));
}

void owner_pin::count_failure(std::int64_t now_ms) {
    ++m_attempts.failures;
    // Uses the count already raised, so the fifth failure itself starts the first wait.
    m_attempts.until_ms = now_ms + wait_after(m_attempts.failures);
    save_attempts();
}

void owner_pin::forget_failures() {
    // A zero count skips the write only once loaded; before that the store may still hold older
    // failures that need clearing.
    if (m_attempts.failures == 0 && m_loaded) return;
    m_attempts = {};
    save_attempts();
}

bool owner_pin::initial_in_force(const std::optional<std::string>& stored) {
    if (!stored || !pin::storable(*stored)) return true;
    if (pin::is_plain(*stored)) return *stored == m_initial;
    // The verdict is remembered together with the stored text it was made for, so a hash is
    // verified once and a changed PIN makes the memory stale by itself.
    if (m_initial_checked && m_initial_checked->first == *stored) return m_initial_checked->second;
    const bool initial = pin::verify(m_initial, stored, m_initial).ok;
    m_initial_checked = {*stored, initial};
    return initial;
}

command_result owner_pin::answer(bool ok, std::int64_t now_ms) const {
    return command_result::success(nlohmann::json{{"ok", ok}, {"espera", ok ? 0 : wait_left(now_ms)}}.dump());
}

command_result owner_pin::state(std::string_view page, std::int64_t now_ms) {
    std::lock_guard lock(m_mutex);
    load_attempts();
    const auto stored = m_db.own_text(k_pin_key);
    if (!stored) return answer_of(stored.failure());
    return command_result::success(nlohmann::json{{"inicial", initial_in_force(*stored)},
                                                  {"espera", wait_left(now_ms)},
                                                  {"desbloqueada", holds_session(page, m_now())}}.dump());
}

command_result owner_pin::check(std::string_view page, std::string_view entry, std::int64_t now_ms) {
    std::lock_guard lock(m_mutex);
    load_attempts();
    // An entry made during the wait is neither compared nor counted: even the right PIN is
    // refused, and trying does not lengthen the wait.
    if (wait_left(now_ms) > 0) return answer(false, now_ms);
    const auto stored = m_db.own_text(k_pin_key);
    if (!stored) return answer_of(stored.failure());
    const auto verdict = pin::verify(entry, *stored, m_initial);
    if (!verdict.ok) {
        count_failure(now_ms);
        return answer(false, now_ms);
    }
    forget_failures();
    // A plain PIN from older data is stored hashed from now on; if the store refuses, it stays
    // plain and is hashed at the next entry.
    if (verdict.rehash) {
        if (const auto hashed = pin::make_hash(entry)) (void)m_db.set_own_text(k_pin_key, *hashed);
    }
    note_unlocked(page);
    return answer(true, now_ms);
}

void owner_pin::note_unlocked(std::string_view page) {
    // A page without a name can pass the check but gets no session.
    if (page.empty()) return;
    const auto now = m_now();
    // A page already listed is only refreshed, so it pushes no other page out.
    if (const auto it = m_unlocked.find(page); it != m_unlocked.end()) {
        it->second = now;
        return;
    }
    if (m_unlocked.size() >= k_max_unlocked) {
        // The session used longest ago makes room.
        m_unlocked.erase(std::min_element(m_unlocked.begin(), m_unlocked.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    m_unlocked.emplace(std::string(page), now);
}

// Drops the session it finds expired, so callers need the mutex even just to ask. It does not
// extend a live one; renew does.
bool owner_pin::holds_session(std::string_view page, clock::time_point now) {
    const auto it = m_unlocked.find(page);
    if (it == m_unlocked.end()) return false;
    if (now - it->second < k_owner_session_lifetime) return true;
    m_unlocked.erase(it);
    return false;
}

command_result owner_pin::change(std::string_view page, std::string_view pin, const std::optional<std::string>& current,
                                 std::int64_t now_ms) {
    if (!pin::is_plain(pin)) return command_result::failure("La clave debe tener de 4 a 6 números.");
    std::lock_guard lock(m_mutex);
    load_attempts();
    const auto stored = m_db.own_text(k_pin_key);
    if (!stored) return answer_of(stored.failure());
    // The current PIN is asked for only when the initial one is no longer in force. Leaving it out
    // counts as a failure, under the same count and wait as check.
    if (!initial_in_force(*stored)) {
        if (wait_left(now_ms) > 0) return answer(false, now_ms);
        if (!current || !pin::verify(*current, *stored, m_initial).ok) {
            count_failure(now_ms);
            return answer(false, now_ms);
        }
    }
    const auto hashed = pin::make_hash(pin);
    if (!hashed) return command_result::failure("no se pudo generar la sal del PIN");
    // Saved before anything else changes, so a refused write leaves the failure count and the
    // sessions as they were.
    if (auto saved = m_db.set_own_text(k_pin_key, *hashed); !saved) return answer_of(saved.failure());
    forget_failures();
    note_unlocked(page);
    return answer(true, now_ms);
}

void owner_pin::lock(std::string_view page) {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_unlocked.find(page); it != m_unlocked.end()) m_unlocked.erase(it);
}

void owner_pin::lock_all_but(std::string_view page) {
    std::lock_guard lock(m_mutex);
    // An empty page name matches no session, so it ends them all.
    std::erase_if(m_unlocked, [&](const auto& s) { return s.first != page; });
}

bool owner_pin::unlocked(std::string_view page) {
    std::lock_guard lock(m_mutex);
    return !page.empty() && holds_session(page, m_now());
}

bool owner_pin::renew(std::string_view page) {
    std::lock_guard lock(m_mutex);
    const auto now = m_now();
    if (page.empty() || !holds_session(page, now)) return false;
    // The entry is there, since holds_session has just found it; an expired session is refused
    // above and needs the PIN again.
    m_unlocked.find(page)->second = now;
    return true;
}

}  // namespace velk
