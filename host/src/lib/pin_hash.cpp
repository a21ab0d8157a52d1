/*
 * Turns a PIN into a salted one-way text and checks typed entries against it. make_hash draws a
 * salt, stretches the PIN through pbkdf2_sha256 and joins the parts with '$'. read_hash takes such
 * a text apart, and verify derives the digest again with the salt and iteration count found there,
 * so hashes made with another count still check.
 */
#include "lib/pin_hash.hpp"

#include "lib/base64.hpp"
#include "lib/secure_random.hpp"
#include "lib/sha256.hpp"

#include <algorithm>
#include <cstring>

namespace velk::pin {

namespace {

constexpr std::string_view k_prefix = "pbkdf2$sha256$";
constexpr std::size_t k_salt_bytes = 16;
constexpr std::size_t k_digest_bytes = 32;

// HMAC-SHA-256 with its key's two padded blocks already taken in, so each use costs only the
// message's own blocks (PBKDF2 uses one key for every iteration).
class hmac_state {
public:
    explicit hmac_state(std::string_view key) {
        std::uint8_t block[64] = {};
        // A key longer than the 64-byte block is replaced by its digest; a shorter one keeps the
        // zeros that `block` starts with as padding.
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
        // Works on copies, so the states prepared from the key stay untouched and serve every
        // later call.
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

std::string base64_of(const bytes& data) {
    return base64_encode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<bytes> bytes_of(std::string_view b64) {
    const auto text = base64_decode(b64);
    if (!text) return std::nullopt;
    return bytes(text->begin(), text->end());
}

bool same_bytes(const bytes& a, const std::uint8_t* b, std::size_t size) {
    if (a.size() != size) return false;
    std::uint8_t diff = 0;
    // Gathers the differences of all bytes instead of stopping at the first, so the time taken
    // does not tell where a mismatch lies.
    for (std::size_t i = 0; i < size; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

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
        // The block number follows the salt as four bytes, highest first: block 1 adds 00 00 00
        // 01.
        for (int i = 3; i >= 0; --i) first.push_back(static_cast<std::uint8_t>(block >> (8 * i)));
        auto u = prf.mac(first.data(), first.size());
        auto t = u;
        // Starts at 1 because the mac over the salt above is already the first iteration.
        for (std::uint32_t i = 1; i < iterations; ++i) {
            u = prf.mac(u.data(), u.size());
            for (std::size_t j = 0; j < t.size(); ++j) t[j] ^= u[j];
        }
        // The last block may be cut short: a length of 40 takes 32 bytes from block 1 and 8 from
        // block 2.
        for (std::size_t j = 0; j < t.size() && out.size() < length; ++j) out.push_back(t[j]);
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
    // Exactly two '$' must remain after the prefix, parting count, salt and digest.
    if (d2 == std::string_view::npos || text.find('$', d2 + 1) != std::string_view::npos) return std::nullopt;
    const auto count = text.substr(0, d1);
    // Nine digits at most keep the sum below within 32 bits (999999999 fits), so the range check
    // that follows sees the true number.
    if (count.empty() || count.size() > 9) return std::nullopt;
    std::uint32_t iterations = 0;
    for (const char c : count) {
        if (c < '0' || c > '9') return std::nullopt;
        iterations = iterations * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (iterations < 1 || iterations > k_max_iterations) return std::nullopt;
    auto salt = bytes_of(text.substr(d1 + 1, d2 - d1 - 1));
    auto digest = bytes_of(text.substr(d2 + 1));
    // The digest must have the length verify derives, as same_bytes refuses unequal sizes.
    if (!salt || salt->empty() || !digest || digest->size() != k_digest_bytes) return std::nullopt;
    return stored_hash{iterations, std::move(*salt), std::move(*digest)};
}

std::optional<std::string> make_hash(std::string_view pin, std::uint32_t iterations) {
    const auto hex = random_hex(k_salt_bytes);
    if (!hex) return std::nullopt;
    bytes salt;
    // Each pair of hex digits becomes one byte: "1f" gives 31.
    for (std::size_t i = 0; i + 1 < hex->size(); i += 2) salt.push_back(static_cast<std::uint8_t>(std::stoi(hex->substr(i, 2), nullptr, 16)));
    const auto digest = pbkdf2_sha256(pin, salt, iterations, k_digest_bytes);
    return std::string(k_prefix) + std::to_string(iterations) + "$" + base64_of(salt) + "$" + base64_of(digest);
}

verdict verify(std::string_view entry, const std::optional<std::string>& stored, std::string_view initial) {
    if (stored && is_plain(*stored)) {
        const bool ok = same_bytes(bytes(stored->begin(), stored->end()), reinterpret_cast<const std::uint8_t*>(entry.data()),
                                   entry.size());
        // Asks for rehashing only on a match, when the entry is known to be the PIN itself.
        return {ok, ok};
    }
    if (stored) {
        if (const auto h = read_hash(*stored)) {
            const auto digest = pbkdf2_sha256(entry, h->salt, h->iterations, k_digest_bytes);
            // A readable hash decides alone: a wrong entry ends here and is not tried against
            // `initial`.
            return {same_bytes(h->digest, digest.data(), digest.size()), false};
        }
    }
    // The entry must have a PIN's shape too, so an `initial` that is empty or not four to six
    // digits matches nothing.
    return {is_plain(entry) && entry == initial, false};
}

bool storable(std::string_view text) { return is_plain(text) || read_hash(text).has_value(); }

}  // namespace velk::pin
