// PBKDF2 (RFC 8018) with HMAC-SHA256 as the pseudo-random function. Internal to password
// hashing; declared here so that its output can be checked against published vectors at low
// iteration counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

// Derives `length` bytes into `out` (iterations >= 1). Bit for bit the standard algorithm.
void pbkdf2HmacSha256(std::string_view password, std::string_view salt, unsigned iterations,
                      uint8_t* out, size_t length);

}  // namespace orvane
