// SHA-256 (FIPS 180-4): names stored photos by their content (the same picture is kept once
// whatever product or import brings it, and a name can never stand for two different pictures),
// and is the hash under the owner PIN's HMAC and PBKDF2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk {

// The hash fed in pieces. A state may be copied part-way: HMAC keeps its key's padded blocks
// taken in once and copies that state for every message.
class sha256_state {
public:
    void update(const std::uint8_t* data, std::size_t size);
    void update(std::string_view s) { update(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
    // The digest; the state is spent afterwards.
    std::array<std::uint8_t, 32> finish();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint8_t m_block[64] = {};
    std::size_t m_used = 0;
    std::uint64_t m_length = 0;
};

std::array<std::uint8_t, 32> sha256(std::string_view data);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace velk
