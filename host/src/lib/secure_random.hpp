// Unguessable tokens (session secrets, one-time addresses, page names) from the system's own
// random source.
#pragma once

#include <optional>
#include <string>

namespace velk {

// `bytes` random bytes as lower-case hex, or nothing when the system source fails.
std::optional<std::string> random_hex(std::size_t bytes);

}  // namespace velk
