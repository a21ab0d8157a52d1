/*
 * Computes SHA-256 as a stream: update gathers bytes into 64-byte blocks, compress folds each full
 * block into the eight words of m_h, and finish pads the message through update and writes those
 * words out. sha256 and sha256_hex run a fresh state through the same calls. Between calls m_used
 * stays below 64 and counts the bytes waiting in m_block.
 */
#include "lib/sha256.hpp"

#include <algorithm>
#include <cstring>

namespace velk {

namespace {

constexpr std::array<std::uint32_t, 64> k_rounds = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void sha256_state::compress(const std::uint8_t* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Words are read big-endian by shifts, so the host's byte order does not matter: bytes 61
        // 62 63 80 give 0x61626380. Widening first keeps the shift by 24 out of signed int.
        w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
               (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    auto& h = m_h;
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const std::uint32_t ch = (e & f) ^ (~e & g);
        const std::uint32_t t1 = hh + s1 + ch + k_rounds[static_cast<std::size_t>(i)] + w[i];
        const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + maj;
        // Moved from the last variable down, so each takes its neighbour's old value; t1 and t2
        // were worked out before any of them changed.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
}

void sha256_state::update(const std::uint8_t* data, std::size_t size) {
    m_length += size;
    // Tops up a block left by an earlier call: with 50 bytes waiting and 20 arriving, 14 complete
    // it and 6 go on to the code below.
    if (m_used > 0) {
        const std::size_t take = std::min(size, std::size_t{64} - m_used);
        std::memcpy(m_block + m_used, data, take);
        m_used += take;
        data += take;
        size -= take;
        // Leaving here keeps the partial block; the end of the method would set m_used to the
        // remaining size, now 0.
        if (m_used < 64) return;
        compress(m_block);
        m_used = 0;
    }
    // Whole blocks straight from the caller's bytes; only a last partial block is kept.
    for (; size >= 64; data += 64, size -= 64) compress(data);
    if (size > 0) std::memcpy(m_block, data, size);
    m_used = size;
}

std::array<std::uint8_t, 32> sha256_state::finish() {
    // A 1 bit, zeros, and the length in bits, ending on a block's edge.
    const std::uint64_t bits = m_length * 8;
    std::uint8_t tail[72] = {0x80};
    // The padded total must be a multiple of 64. With 3 bytes waiting there are 52 zeros (3 + 1 +
    // 52 + 8 = 64); with 56 the length no longer fits, so 63 zeros run into a second block. That
    // is the longest tail, 72 bytes.
    const std::size_t zeros = (m_used < 56 ? 56 - m_used : 120 - m_used) - 1;
    for (int k = 0; k < 8; ++k) tail[1 + zeros + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(bits >> (56 - 8 * k));
    // This also adds the padding to m_length, which is why the bit count is taken beforehand.
    update(tail, 1 + zeros + 8);
    std::array<std::uint8_t, 32> out{};
    for (std::size_t k = 0; k < 8; ++k) {
        for (std::size_t j = 0; j < 4; ++j) out[4 * k + j] = static_cast<std::uint8_t>(m_h[k] >> (24 - 8 * j));
    }
    return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    sha256_state s;
    s.update(data);
    return s.finish();
}

std::string sha256_hex(std::string_view data) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (const auto b : sha256(data)) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

}  // namespace velk
