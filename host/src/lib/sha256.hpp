// SHA-256 (FIPS 180-4), for naming stored photos by their content: the same picture is kept once
// whatever product or import brings it, and a name can never stand for two different pictures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk {

std::array<std::uint8_t, 32> sha256(std::string_view data);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace velk
