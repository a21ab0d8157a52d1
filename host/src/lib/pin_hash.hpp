// The owner PIN's stored one-way form, kept and checked by the host alone: the page sends a typed
// PIN and is told yes or no, and never sees what is stored. The form is the one stores and copies
// already hold, "pbkdf2$sha256$<iterations>$<salt base64>$<digest base64>": PBKDF2 with
// HMAC-SHA-256, a random 16-byte salt and a 32-byte digest. A stored text of four to six digits is
// a plain PIN from older data (an old store, a restored copy or export): accepted as that PIN, and
// stored hashed after its first successful entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::pin {

using bytes = std::vector<std::uint8_t>;

// The work factor of a new hash: one check well under a second.
inline constexpr std::uint32_t k_iterations = 150000;
// A stored hash asking for more work than this is not taken for one: checking it would hold the
// host up for minutes.
inline constexpr std::uint32_t k_max_iterations = 2000000;

bytes hmac_sha256(std::string_view key, std::string_view data);
bytes pbkdf2_sha256(std::string_view password, const bytes& salt, std::uint32_t iterations, std::size_t length);


// Four to six decimal digits: the shape of every PIN, and of a plain stored one.
bool is_plain(std::string_view text);

struct stored_hash {
    std::uint32_t iterations;
    bytes salt;
    bytes digest;
};
// The parts of a stored hash; nothing when the text is not one.
std::optional<stored_hash> read_hash(std::string_view text);
// The stored form of `pin` with a fresh random salt; nothing when the system gives no random bytes.
std::optional<std::string> make_hash(std::string_view pin, std::uint32_t iterations = k_iterations);

// What a stored value means for an entry: the PIN it holds matched, and whether that value is a
// plain PIN to store hashed from now on.
struct verdict {
    bool ok = false;
    bool rehash = false;
};
// Nothing stored, or a text that is neither a plain PIN nor a hash: `initial` applies.
verdict verify(std::string_view entry, const std::optional<std::string>& stored, std::string_view initial);

// Whether a text may be stored as the PIN from outside (an import): a plain PIN or a hash.
bool storable(std::string_view text);

}  // namespace velk::pin
