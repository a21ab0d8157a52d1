// Brotli for the automatic copies: written compressed piece by piece as the host builds them,
// and read back whole, exactly, for a restore.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velk {

// Copies are named with this ending when they are compressed; older copies are plain JSON.
inline constexpr std::string_view k_compressed_suffix = ".br";

class brotli_writer {
public:
    using sink_fn = std::function<std::error_code(std::string_view)>;
    // `quality` 0–11: copies use a fast one; what is saved beyond it is small for this data (the
    // photos, most of a copy's size, hardly compress at all).
    brotli_writer(sink_fn sink, int quality);
    ~brotli_writer();
    brotli_writer(const brotli_writer&) = delete;
    brotli_writer& operator=(const brotli_writer&) = delete;

    // The first error of compressing or writing, if any; later calls then do nothing.
    std::error_code write(std::string_view data);
    // The end of the stream.
    std::error_code finish();

private:
    std::error_code pump(int op, std::string_view data);
    struct encoder;
    std::unique_ptr<encoder> m_encoder;
    sink_fn m_sink;
    std::error_code m_error;
};

// How large the text of `compressed_size` compressed bytes may grow when read back: a copy's
// text compresses a few times over (its photos hardly at all), never by hundreds, so a file that
// would grow far beyond that is refused as it grows, long before it fills the memory (a
// "compression bomb"); never more than `max_size`.
std::uint64_t expanded_limit(std::uint64_t compressed_size, std::uint64_t max_size);

// The whole text of a compressed stream; nothing when it is not one, is cut short, or would be
// larger than `max_size` (then `too_large`, when given, is set).
std::optional<std::string> brotli_decompress(std::string_view data, std::uint64_t max_size, bool* too_large = nullptr);

}  // namespace velk
