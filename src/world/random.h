// Randomness from the kernel's cryptographic source (getrandom). Treated as unable to fail.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// n bytes from the kernel's random source.
std::string randBytes(size_t n);
// 24 random bytes as 48 lower-case hex digits: session tokens and offer IDs.
std::string token();
// A uniform integer in 0 .. n-1 (n >= 1), without modulo bias.
int64_t randomBelow(int64_t n);
// Lower-case hex of bytes.
std::string hexEncode(std::string_view bytes);

}  // namespace orvane
