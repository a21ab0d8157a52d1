/*
 * Draws bytes from the system's preferred random generator and writes them as hex; a failed draw
 * gives nullopt, so no caller gets text made from an unfilled buffer.
 */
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
    return hex_text(raw.data(), raw.size());
}

}  // namespace velk
