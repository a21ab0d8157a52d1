#include "lib/pin_hash.hpp"

#include "lib/secure_random.hpp"

#include <algorithm>
#include <cstring>

namespace velk::pin {

namespace {

constexpr std::string_view k_prefix = "pbkdf2$sha256$";
constexpr std::size_t k_salt_bytes = 16;
constexpr std::size_t k_digest_bytes = 32;

constexpr std::uint32_t k_round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// SHA-256 as FIPS 180-4 states it, fed in pieces.
class sha256_state {
public:
    void update(const std::uint8_t* data, std::size_t size) {
        m_length += size;
        while (size > 0) {
            const std::size_t take = std::min(size, std::size_t{64} - m_used);
            std::memcpy(m_block + m_used, data, take);
            m_used += take;
            data += take;
            size -= take;
            if (m_used == 64) {
                compress(m_block);
                m_used = 0;
            }
        }
    }
    void update(std::string_view s) { update(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

    std::array<std::uint8_t, 32> finish() {
        const std::uint64_t bits = m_length * 8;
        const std::uint8_t one = 0x80;
        update(&one, 1);
        const std::uint8_t zero = 0;
        while (m_used != 56) update(&zero, 1);
        std::uint8_t tail[8];
        for (int i = 0; i < 8; ++i) tail[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        update(tail, 8);
        std::array<std::uint8_t, 32> out{};
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(m_h[i] >> (24 - 8 * j));
        }
        return out;
    }

private:
    void compress(const std::uint8_t* block) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
                   (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6], h = m_h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k_round[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        m_h[0] += a; m_h[1] += b; m_h[2] += c; m_h[3] += d;
        m_h[4] += e; m_h[5] += f; m_h[6] += g; m_h[7] += h;
    }

    std::uint32_t m_h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint8_t m_block[64] = {};
    std::size_t m_used = 0;
    std::uint64_t m_length = 0;
};

// HMAC-SHA-256 with its key's two padded blocks already taken in, so each use costs only the
// message's own blocks (PBKDF2 uses one key for every iteration).
class hmac_state {
public:
    explicit hmac_state(std::string_view key) {
        std::uint8_t block[64] = {};
        if (key.size() > 64) {
            const auto digest = sha256(key);
            std::memcpy(block, digest.data(), digest.size());
        } else {
            std::memcpy(block, key.data(), key.size());
        }
        std::uint8_t pad[64];
        for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
        m_inner.update(pad, 64);
        for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
        m_outer.update(pad, 64);
    }
    std::array<std::uint8_t, 32> mac(const std::uint8_t* data, std::size_t size) const {
        sha256_state inner = m_inner;
        inner.update(data, size);
        const auto inside = inner.finish();
        sha256_state outer = m_outer;
        outer.update(inside.data(), inside.size());
        return outer.finish();
    }

private:
    sha256_state m_inner;
    sha256_state m_outer;
};

bool same_bytes(const bytes& a, const std::uint8_t* b, std::size_t size) {
    if (a.size() != size) return false;
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < size; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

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

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    sha256_state s;
    s.update(data);
    return s.finish();
}

bytes hmac_sha256(std::string_view key, std::string_view data) {
    const auto mac = hmac_state(key).mac(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    return bytes(mac.begin(), mac.end());
}

bytes pbkdf2_sha256(std::string_view password, const bytes& salt, std::uint32_t iterations, std::size_t length) {
    const hmac_state prf(password);
    bytes out;
    out.reserve(length);
    for (std::uint32_t block = 1; out.size() < length; ++block) {
        bytes first = salt;
        for (int i = 3; i >= 0; --i) first.push_back(static_cast<std::uint8_t>(block >> (8 * i)));
        auto u = prf.mac(first.data(), first.size());
        auto t = u;
        for (std::uint32_t i = 1; i < iterations; ++i) {
            u = prf.mac(u.data(), u.size());
            for (std::size_t j = 0; j < t.size(); ++j) t[j] ^= u[j];
        }
        for (std::size_t j = 0; j < t.size() && out.size() < length; ++j) out.push_back(t[j]);
    }
    return out;
}

std::string to_base64(const bytes& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (i + 1 < data.size() ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (i + 2 < data.size() ? std::uint32_t{data[i + 2]} : 0);
        out.push_back(k_alphabet[(n >> 18) & 63]);
        out.push_back(k_alphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < data.size() ? k_alphabet[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < data.size() ? k_alphabet[n & 63] : '=');
    }
    return out;
}

std::optional<bytes> from_base64(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    if (text.size() % 4 == 1) return std::nullopt;
    bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = sextet(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

bool is_plain(std::string_view text) {
    if (text.size() < 4 || text.size() > 6) return false;
    for (const char c : text) if (c < '0' || c > '9') return false;
    return true;
}

std::optional<stored_hash> read_hash(std::string_view text) {
    if (!text.starts_with(k_prefix)) return std::nullopt;
    text.remove_prefix(k_prefix.size());
    const auto d1 = text.find('$');
    if (d1 == std::string_view::npos) return std::nullopt;
    const auto d2 = text.find('$', d1 + 1);
    if (d2 == std::string_view::npos || text.find('$', d2 + 1) != std::string_view::npos) return std::nullopt;
    const auto count = text.substr(0, d1);
    if (count.empty() || count.size() > 9) return std::nullopt;
    std::uint32_t iterations = 0;
    for (const char c : count) {
        if (c < '0' || c > '9') return std::nullopt;
        iterations = iterations * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (iterations < 1 || iterations > k_max_iterations) return std::nullopt;
    auto salt = from_base64(text.substr(d1 + 1, d2 - d1 - 1));
    auto digest = from_base64(text.substr(d2 + 1));
    if (!salt || salt->empty() || !digest || digest->size() != k_digest_bytes) return std::nullopt;
    return stored_hash{iterations, std::move(*salt), std::move(*digest)};
}

std::optional<std::string> make_hash(std::string_view pin, std::uint32_t iterations) {
    const auto hex = random_hex(k_salt_bytes);
    if (!hex) return std::nullopt;
    bytes salt;
    for (std::size_t i = 0; i + 1 < hex->size(); i += 2) salt.push_back(static_cast<std::uint8_t>(std::stoi(hex->substr(i, 2), nullptr, 16)));
    const auto digest = pbkdf2_sha256(pin, salt, iterations, k_digest_bytes);
    return std::string(k_prefix) + std::to_string(iterations) + "$" + to_base64(salt) + "$" + to_base64(digest);
}

verdict verify(std::string_view entry, const std::optional<std::string>& stored, std::string_view initial) {
    if (stored && is_plain(*stored)) {
        const bool ok = same_bytes(bytes(stored->begin(), stored->end()), reinterpret_cast<const std::uint8_t*>(entry.data()),
                                   entry.size());
        return {ok, ok};
    }
    if (stored) {
        if (const auto h = read_hash(*stored)) {
            const auto digest = pbkdf2_sha256(entry, h->salt, h->iterations, k_digest_bytes);
            return {same_bytes(h->digest, digest.data(), digest.size()), false};
        }
    }
    return {is_plain(entry) && entry == initial, false};
}

bool storable(std::string_view text) { return is_plain(text) || read_hash(text).has_value(); }

}  // namespace velk::pin
