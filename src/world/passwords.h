// Password hashing. Every stored password is "saltHex:keyHex" with PBKDF2-HMAC-SHA256,
// 180000 iterations and a 32-byte key. Hashing is slow on purpose: never call these with the
// server lock held, and only inside one of the server's authSlots.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

inline constexpr int kPasswordIterations = 180000;

// 8 to 96 bytes of UTF-8.
bool validPassword(std::string_view password);
// The stored text for a password and a salt (callers pass randBytes(16)).
std::string passwordHash(std::string_view password, std::string_view salt);
// True when the password matches the stored text; false for any stored text that cannot be read.
// The whole text is compared in constant time.
bool passwordValid(std::string_view password, std::string_view stored);

}  // namespace orvane
