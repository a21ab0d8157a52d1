// libFuzzer target: cleaning a requested copy name. Whatever comes in, what comes out is a
// name that stays inside the copies folder, made only of characters of the request, in order.
#include "lib/backup_commands.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view requested(reinterpret_cast<const char*>(data), size);
    const auto cleaned = velk::clean_backup_name(requested);
    if (!cleaned) return 0;
    if (cleaned->empty() || cleaned->front() == '.') std::abort();
    std::size_t at = 0;
    for (const char c : *cleaned) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_' || c == '.';
        if (!allowed) std::abort();
        at = requested.find(c, at);  // a subsequence of the request: nothing added, nothing reordered
        if (at == std::string_view::npos) std::abort();
        ++at;
    }
    return 0;
}
