// Counting keys for client addresses: one spelling per address, one key per IPv6 /64.
#include "main/client_key.h"

#include <arpa/inet.h>

#include <cstring>

namespace orvane {

std::string limiterKey(std::string_view address) {
  std::string text(address);
  // inet_pton would stop at the NUL and give this text the key of the shorter address before it.
  if (text.find('\0') != std::string::npos) return text;
  // The zone is cut only when a colon is present, so other text with a "%" stays whole.
  if (size_t zone = text.find('%'); zone != std::string::npos && text.find(':') != std::string::npos) {
    text.resize(zone);
  }
  char out[INET6_ADDRSTRLEN + 4];
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    if (!inet_ntop(AF_INET, v4, out, sizeof out)) return std::string(address);
    return out;
  }
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) != 1) return std::string(address);
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // Must come before the /64 cut, which would clear the four IPv4 bytes and put every mapped
  // address under one key.
  if (std::memcmp(v6, mapped, sizeof mapped) == 0) {
    if (!inet_ntop(AF_INET, v6 + 12, out, sizeof out)) return std::string(address);
    return out;
  }
  // Clearing the low 8 bytes turns 2001:db8:0:1::5 into 2001:db8:0:1::, the same key as its /64
  // neighbours.
  std::memset(v6 + 8, 0, 8);
  if (!inet_ntop(AF_INET6, v6, out, sizeof out)) return std::string(address);
  return std::string(out) + "/64";
}

}  // namespace orvane
