// Serve mode's connections, as both servers keep them (libsoup on Linux, Winsock on Windows). Any
// program on this machine can open one; only the browser that opened the printed address shows
// this run's session. A connection whose request head has shown it is the cashier's browser's; any
// other is a stranger's until it does. Strangers have a budget of their own, the oldest of them
// closed first when another arrives, and only a short wait for a head: however many connections a
// program opens or holds idle, the cashier's browser always gets its next one.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace velk::connection_budget {

// Connections open at once that have not shown the session. The browser's own new connection is
// one of them until its first head arrives, a few milliseconds later; it is the newest, so the
// oldest strangers make room for it, and once its head is there the silent ones go before it.
inline constexpr std::size_t k_strangers = 32;
// Every connection open at once: a browser opens six or so of its own.
inline constexpr std::size_t k_all = 96;

// How long a stranger may wait before it brings a head that shows the session, and a connection of
// the browser's before its next request (the browser keeps a connection for its next request). A
// body that stops arriving is dropped after the third; a request waiting for its answer never is.
inline constexpr std::chrono::milliseconds k_stranger_wait{5000};
inline constexpr std::chrono::milliseconds k_head_wait{30000};
inline constexpr std::chrono::milliseconds k_body_stall{10000};

inline constexpr std::chrono::milliseconds head_wait(bool proven) { return proven ? k_head_wait : k_stranger_wait; }

// An open connection as the budget sees it.
struct open_connection {
    bool proven = false;     // a head of it showed the session
    bool answering = false;  // its request is with the router: never cut short
    // Bytes of it have arrived that the server has not read yet: a head that may show the session
    // (the browser writes its request as soon as it connects). Under a flood of newcomers the
    // server may accept many more before it reads them; such a one goes only when every other
    // stranger has sent something too.
    bool unread = false;
};

// What a newcomer meets: let in or closed at once, and the open connection (its place in the list
// given, oldest first) closed to make room for it.
struct admission {
    bool admit = true;
    std::optional<std::size_t> close_first;
};

inline admission admit_newcomer(const std::vector<open_connection>& oldest_first) {
    std::size_t strangers = 0;
    std::optional<std::size_t> oldest_silent;
    std::optional<std::size_t> oldest_stranger;
    for (std::size_t i = 0; i < oldest_first.size(); ++i) {
        const auto& c = oldest_first[i];
        if (c.proven) continue;
        ++strangers;
        if (c.answering) continue;
        if (!oldest_stranger) oldest_stranger = i;
        if (!oldest_silent && !c.unread) oldest_silent = i;
    }
    if (strangers < k_strangers && oldest_first.size() < k_all) return {};
    // Full: the oldest stranger that has sent nothing goes, else the oldest stranger; with none
    // that may go, the newcomer does.
    if (oldest_silent) return {true, oldest_silent};
    if (oldest_stranger) return {true, oldest_stranger};
    return {false, std::nullopt};
}

}  // namespace velk::connection_budget
