/*
 * Fills a buffer from getrandom, carrying on after short reads and retrying interrupted calls, so
 * the text from hex_text has two digits per requested byte.
 */
#include "lib/secure_random.hpp"

#include <cerrno>
#include <sys/random.h>
#include <vector>

namespace velk {

std::optional<std::string> random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return hex_text(raw.data(), raw.size());
}

}  // namespace velk
