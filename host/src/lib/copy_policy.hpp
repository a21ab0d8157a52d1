// When an automatic copy is worth writing. A copy of a store of some years is several megabytes
// (mostly its photos, which hardly compress), so while changes go on copies follow a budget
// instead of every change: after a copy of B bytes the next automatic one waits B / k_copy_rate
// (at least k_copy_pause_min), whatever the changes in between; and no copy is written of a store
// that has not changed since the last one. Copies the owner asks for, and the one written with a
// failed write's text, are always written.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velk {

// About 3 MB an hour of use, on average: a five-year store's copy (about 10 MB) every three and a
// half hours, a young store's every quarter of an hour.
inline constexpr std::uint64_t k_copy_rate_bytes_per_hour = 3 * 1024 * 1024;
inline constexpr std::int64_t k_copy_pause_min_ms = 15 * 60 * 1000;

enum class copy_when {
    always,   // "Respaldar ahora", a failed write
    changed,  // the close, and before a restore, an import or a reset: only if the store changed
    due,      // after changes: only if changed and the last copy's pause is over
};
std::optional<copy_when> copy_when_of(std::string_view name);  // "siempre", "cambios", "auto"

struct last_copy {
    std::int64_t written_ms = 0;
    std::int64_t generation = 0;  // the store's count of writes the copy held
    std::uint64_t bytes = 0;
    std::int64_t sales = -1;  // how many sales the copy holds (-1: not known)
};

struct copy_decision {
    bool write = false;
    std::int64_t wait_ms = 0;  // not written because it is too soon: how long until it is due
};

// The pause that follows a copy of `bytes`.
std::int64_t copy_pause_ms(std::uint64_t bytes);
// `pending`: the page holds changes the store does not (they go along with the copy).
copy_decision decide_copy(copy_when when, const std::optional<last_copy>& last, std::int64_t generation, bool pending,
                          std::int64_t now_ms);

}  // namespace velk
