/*
 * Turns bytes into base64 text and back by moving them through an integer six bits at a time;
 * sextet is the reverse of k_alphabet and serves both the decoder and the check of padded text.
 */
#include "lib/base64.hpp"

#include <cstdint>

namespace velk {

namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    // Through unsigned char, or a byte above 127 would be sign-extended into its neighbours' bits.
    const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Missing bytes count as zero bits: "M" (0x4D) gives the sextets 19 and 16, then padding,
        // so "TQ==".
        const std::uint32_t n = (at(i) << 16) | (i + 1 < bytes.size() ? at(i + 1) << 8 : 0) | (i + 2 < bytes.size() ? at(i + 2) : 0);
        out.push_back(k_alphabet[(n >> 18) & 63]);
        out.push_back(k_alphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? k_alphabet[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? k_alphabet[n & 63] : '=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // One character left over carries six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = sextet(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // For "TQ" acc is 19 * 64 + 16 = 1232 with 12 bits; shifted right by 4 it gives 77,
            // "M". The 4 bits left at the end are dropped unchecked.
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

bool is_padded_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    std::size_t pad = 0;
    for (const char c : text) {
        if (c == '=') {
            // "TQ==" passes, while "T===" fails at its third '='.
            if (++pad > 2) return false;
        } else if (sextet(c) < 0 || pad > 0) {
            return false;
        }
    }
    return true;
}

}  // namespace velk
