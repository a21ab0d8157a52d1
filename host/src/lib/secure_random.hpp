// Unguessable tokens (session secrets, one-time addresses, page names) from the system's own
// random source.
#pragma once

#include <optional>
#include <string>

namespace velk {

// `bytes` random bytes as lower-case hex, or nothing when the system source fails.
std::optional<std::string> random_hex(std::size_t bytes);

// Bytes as lower-case hex, as random_hex answers them (each system's source fills the bytes).
inline std::string hex_text(const unsigned char* data, std::size_t size) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(hex[data[i] >> 4]);
        out.push_back(hex[data[i] & 15]);
    }
    return out;
}

}  // namespace velk
