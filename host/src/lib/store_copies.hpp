// What the store keeps of the copies written beside it: the order they were written in (a
// copy's name carries the clock's time, and a clock set back would otherwise make the newest
// copy look the oldest), and, for the newest, when it was written, how large it was and how far
// the store had changed by then, so the next automatic copy can wait for its turn.
#pragma once

#include "lib/copy_policy.hpp"
#include "lib/store_sql.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// A copy written now: it comes after every copy noted before.
outcome<> note_copy_written(store_connection& c, std::string_view name, const last_copy& copy);
outcome<> forget_copy_written(store_connection& c, std::string_view name);
// The sequence numbers of the copies noted (a copy not noted has none).
std::map<std::string, std::int64_t> written_copy_order(store_connection& c);
// How many sales each copy noted holds, where that is known.
std::map<std::string, std::int64_t> written_copy_sales(store_connection& c);
// The copy noted last, when the store knows one written by this version.
outcome<std::optional<last_copy>> latest_copy(store_connection& c);
// How many writes the store has taken, all told (a copy that holds as many holds them all).
outcome<std::int64_t> store_generation(store_connection& c);

}  // namespace velk
