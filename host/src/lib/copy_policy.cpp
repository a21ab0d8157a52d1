/*
 * Decides from the mode, the last copy and the store's write count whether to copy now, skip or
 * wait.
 */
#include "lib/copy_policy.hpp"

#include <algorithm>

namespace velk {

std::optional<copy_when> copy_when_of(std::string_view name) {
    if (name == "siempre") return copy_when::always;
    if (name == "cambios") return copy_when::changed;
    if (name == "auto") return copy_when::due;
    return std::nullopt;
}

std::int64_t copy_pause_ms(std::uint64_t bytes) {
    // Division in double keeps fractions of an hour: 10 MiB gives 12,000,000 ms (3 h 20 min),
    // while 768 KiB or less gets the minimum.
    const auto ms = static_cast<std::int64_t>(static_cast<double>(bytes) / k_copy_rate_bytes_per_hour * 3600000.0);
    return std::max(k_copy_pause_min_ms, ms);
}

copy_decision decide_copy(copy_when when, const std::optional<last_copy>& last, std::int64_t generation, bool pending,
                          std::int64_t now_ms) {
    if (when == copy_when::always || !last) return {true, 0};
    // Here a zero wait means there is nothing new to copy.
    if (!pending && last->generation == generation) return {false, 0};
    if (when == copy_when::changed) return {true, 0};
    const std::int64_t pause = copy_pause_ms(last->bytes);
    // A copy that seems written in the future (the clock was put back since) is not waited for.
    const std::int64_t since = now_ms < last->written_ms ? pause : now_ms - last->written_ms;
    if (since >= pause) return {true, 0};
    // A 3 MiB copy made 20 minutes ago has a 60-minute pause, leaving 2,400,000 ms.
    return {false, pause - since};
}

}  // namespace velk
