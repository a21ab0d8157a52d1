// The owner PIN as the host keeps it. The page sends what was typed and is told yes or no; the
// stored form stays in the store, where copies and exports carry it as they always have. Wrong
// entries are counted here and make the next entry wait (30 s after the fifth, doubling after
// each further one, at most an hour); the count is kept beside the store, so neither a reload nor
// a restart of the program lifts it, and no write of the page reaches it.
//
// A page that proves the PIN (or creates the first one) holds the owner's session: what only the
// owner may do, the host does for that page alone, until the page locks ("Bloquear"), goes (a
// reload is a new page), another page takes the store, or the owner has made no owner's request
// for k_owner_session_lifetime.
#pragma once

#include "lib/command_result.hpp"
#include "lib/store_db.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// How long the owner's session lasts after the owner's last request that needed it.
inline constexpr std::chrono::minutes k_owner_session_lifetime{15};

class owner_pin {
public:
    using clock = std::chrono::steady_clock;
    using clock_fn = std::function<clock::time_point()>;

    // `initial`: the PIN in force until the owner makes one (a build setting). `now` tells the
    // sessions' time (tests move it on).
    owner_pin(store_db& db, std::string initial, clock_fn now = clock::now)
        : m_db(db), m_initial(std::move(initial)), m_now(std::move(now)) {}

    // {"inicial": the initial PIN is in force, "espera": ms before the next entry may be tried,
    //  "desbloqueada": `page` has proven the PIN}
    command_result state(std::string_view page, std::int64_t now_ms);
    // {"ok": …, "espera": ms}: the entry is checked only when no wait is due; a right one unlocks
    // `page` (and a plain stored PIN is stored hashed from then on), a wrong one is counted.
    command_result check(std::string_view page, std::string_view entry, std::int64_t now_ms);
    // Makes `pin` the owner's PIN. Asks for the current one unless the initial PIN is in force;
    // a wrong current one counts as a wrong entry. {"ok": …, "espera": ms}
    command_result change(std::string_view page, std::string_view pin, const std::optional<std::string>& current,
                          std::int64_t now_ms);
    void lock(std::string_view page);
    // Ends every session but `page`'s (the page that now holds the store).
    void lock_all_but(std::string_view page);
    // Whether `page` holds the owner's session now.
    bool unlocked(std::string_view page);
    // The same, and the session, when held, lasts from now: the owner just used it.
    bool renew(std::string_view page);

    // The wait after `failures` wrong entries in a row: none up to four.
    static std::int64_t wait_after(std::int64_t failures);

private:
    struct attempts {
        std::int64_t failures = 0;
        std::int64_t until_ms = 0;
    };
    void load_attempts();
    void save_attempts();
    std::int64_t wait_left(std::int64_t now_ms) const;
    void count_failure(std::int64_t now_ms);
    void forget_failures();
    bool initial_in_force(const std::optional<std::string>& stored);
    command_result answer(bool ok, std::int64_t now_ms) const;
    void note_unlocked(std::string_view page);
    // Whether `page`'s session still lasts at `now` (one that ended is forgotten); under m_mutex.
    bool holds_session(std::string_view page, clock::time_point now);

    std::mutex m_mutex;
    store_db& m_db;
    std::string m_initial;
    attempts m_attempts;
    bool m_loaded = false;
    // The stored text last found to hold (or not) the initial PIN: hashing it again each time would
    // cost a tenth of a second.
    std::optional<std::pair<std::string, bool>> m_initial_checked;
    clock_fn m_now;
    // Page → when the owner last used its session.
    std::map<std::string, clock::time_point, std::less<>> m_unlocked;
};

}  // namespace velk
