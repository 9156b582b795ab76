#include "world/passwords.h"

#include <nettle/memops.h>

#include <cstdint>
#include <string>

#include "world/pbkdf2.h"
#include "world/random.h"
#include "world/text.h"

namespace orvane {

namespace {

constexpr size_t kKeyBytes = 32;

// Reads hex digits of either case; false for an odd count or a stray character.
bool hexDecode(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigitValue(hex[i]);
    int lo = hexDigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

bool validPassword(std::string_view password) {
  return password.size() >= 8 && password.size() <= 96;
}

std::string passwordHash(std::string_view password, std::string_view salt) {
  uint8_t key[kKeyBytes];
  pbkdf2HmacSha256(password, salt, kPasswordIterations, key, kKeyBytes);
  std::string out = hexEncode(salt);
  out.push_back(':');
  out.append(hexEncode(std::string_view(reinterpret_cast<const char*>(key), kKeyBytes)));
  return out;
}

bool passwordValid(std::string_view password, std::string_view stored) {
  size_t colon = stored.find(':');
  if (colon == std::string_view::npos) return false;
  std::string salt;
  if (!hexDecode(stored.substr(0, colon), salt)) return false;
  std::string computed = passwordHash(password, salt);
  // The whole text is compared, so upper-case digits or extra colons never verify; the time
  // taken depends only on the length, never on where a difference lies.
  if (computed.size() != stored.size()) return false;
  return memeql_sec(computed.data(), stored.data(), computed.size()) != 0;
}

}  // namespace orvane
