#include "lib/secure_random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

namespace velk {

std::optional<std::string> random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, raw.data(), static_cast<ULONG>(raw.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return std::nullopt;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (const unsigned char b : raw) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

}  // namespace velk
