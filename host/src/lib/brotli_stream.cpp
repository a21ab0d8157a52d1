/*
 * Wraps the Brotli library both ways: brotli_writer compresses a stream piece by piece into a
 * sink, and brotli_decompress unpacks a whole one under a size limit, which expanded_limit works
 * out from the compressed size. A writer takes any number of writes and then one finish; its first
 * error is kept and returned by later calls.
 */
#include "lib/brotli_stream.hpp"

#include <algorithm>

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace velk {

struct brotli_writer::encoder {
    BrotliEncoderState* state = nullptr;
    ~encoder() {
        if (state) BrotliEncoderDestroyInstance(state);
    }
};

brotli_writer::brotli_writer(sink_fn sink, int quality) : m_encoder(std::make_unique<encoder>()), m_sink(std::move(sink)) {
    m_encoder->state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (!m_encoder->state) {
        // Kept for the first call to report; pump returns on it before it touches the null state.
        m_error = std::make_error_code(std::errc::not_enough_memory);
        return;
    }
    BrotliEncoderSetParameter(m_encoder->state, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
    BrotliEncoderSetParameter(m_encoder->state, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
}

brotli_writer::~brotli_writer() = default;

// PROCESS may leave input buffered inside the encoder, so a write that succeeds need not have
// reached the sink yet.
std::error_code brotli_writer::pump(int op, std::string_view data) {
    if (m_error) return m_error;
    const auto operation = static_cast<BrotliEncoderOperation>(op);
    std::size_t in_left = data.size();
    const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
    for (;;) {
        // No output room is offered, so the encoder keeps its output until it is taken below.
        std::size_t out_left = 0;
        if (!BrotliEncoderCompressStream(m_encoder->state, operation, &in_left, &in, &out_left, nullptr, nullptr)) {
            return m_error = std::make_error_code(std::errc::io_error);
        }
        // What the encoder has ready is handed on as it comes, without a buffer of its own here.
        while (BrotliEncoderHasMoreOutput(m_encoder->state)) {
            std::size_t size = 0;
            const auto* out = BrotliEncoderTakeOutput(m_encoder->state, &size);
            if (size > 0) {
                if (auto ec = m_sink(std::string_view(reinterpret_cast<const char*>(out), size))) return m_error = ec;
            }
        }
        // Consumed input is enough for PROCESS, but FINISH has to go round until the encoder has
        // given out its last bytes.
        if (in_left == 0 && (operation != BROTLI_OPERATION_FINISH || BrotliEncoderIsFinished(m_encoder->state))) return {};
    }
}

std::error_code brotli_writer::write(std::string_view data) {
    return data.empty() ? m_error : pump(BROTLI_OPERATION_PROCESS, data);
}

// Destroying the writer does not do this: without it the stream is cut short and brotli_decompress
// refuses it.
std::error_code brotli_writer::finish() { return pump(BROTLI_OPERATION_FINISH, {}); }

std::uint64_t expanded_limit(std::uint64_t compressed_size, std::uint64_t max_size) {
    constexpr std::uint64_t k_ratio = 100;
    constexpr std::uint64_t k_floor = std::uint64_t{64} * 1024 * 1024;
    // Dividing first avoids overflow in the product. With a 300 MiB maximum, 1 MiB gives 100 MiB,
    // while 100 KiB gives about 10 MiB and is raised to the 64 MiB floor.
    const auto by_ratio = compressed_size > max_size / k_ratio ? max_size : compressed_size * k_ratio;
    return std::min(max_size, std::max(k_floor, by_ratio));
}

std::optional<std::string> brotli_decompress(std::string_view data, std::uint64_t max_size, bool* too_large) {
    if (too_large) *too_large = false;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    std::size_t in_left = data.size();
    const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
    BrotliDecoderResult result;
    do {
        std::size_t out_left = 0;
        // All the input is given at once, so a request for more means a truncated stream: the loop
        // ends and the result is nothing.
        result = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, nullptr, nullptr);
        std::size_t size = 0;
        const auto* piece = BrotliDecoderTakeOutput(state, &size);
        // Checked before appending, so `out` never grows past max_size.
        if (out.size() + size > max_size) {
            if (too_large) *too_large = true;
            result = BROTLI_DECODER_RESULT_ERROR;
            break;
        }
        out.append(reinterpret_cast<const char*>(piece), size);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Input left over after the stream's end is not part of a copy either.
    const bool whole = result == BROTLI_DECODER_RESULT_SUCCESS && in_left == 0;
    BrotliDecoderDestroyInstance(state);
    if (!whole) return std::nullopt;
    return out;
}

}  // namespace velk
