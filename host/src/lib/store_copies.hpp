// The order the copies were written in, kept beside the store: a copy's name carries the clock's
// time, and a clock set back would otherwise make the newest copy look the oldest.
#pragma once

#include "lib/store_sql.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace velk {

// A copy written now: it comes after every copy noted before.
outcome<> note_copy_written(store_connection& c, std::string_view name);
outcome<> forget_copy_written(store_connection& c, std::string_view name);
// The sequence numbers of the copies noted (a copy not noted has none).
std::map<std::string, std::int64_t> written_copy_order(store_connection& c);

}  // namespace velk
