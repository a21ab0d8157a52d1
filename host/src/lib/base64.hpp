// Base64 (RFC 4648, the standard alphabet): the salt and digest of the owner PIN's stored form, and
// the pictures the page hands over as data URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk {

// The bytes as base64 text, padded with '=' to a multiple of four.
std::string base64_encode(std::string_view bytes);
// The bytes a base64 text stands for; '=' padding at the end may be there or not. Nothing when
// any other character is not of the alphabet, or the length cannot be base64's.
std::optional<std::string> base64_decode(std::string_view text);
// Whether a text is base64 in its padded form: not empty, a multiple of four long, at most two '='
// and only at the end.
bool is_padded_base64(std::string_view text);

}  // namespace velk
