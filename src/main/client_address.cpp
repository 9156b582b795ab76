// The client's address, trusting a local reverse proxy only when told to.
#include "main/client_address.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "main/api.h"

namespace orvane {

namespace {

// Splits "host:port", "[v6]:port" like the usual host/port splitter; false when malformed.
bool splitHostPort(std::string_view hp, std::string_view& host) {
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return false;
  size_t j = 0, k = 0;
  // Finding a colon proves that hp is not empty, which makes reading hp[0] valid.
  if (hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return false;
    // The bracket must stand right before the last colon: in "[::1]:80" end is 4 and i is 5.
    if (end + 1 != i) return false;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    // A bare "::1:80" is refused, since an IPv6 host without brackets cannot be told from its
    // port.
    if (host.find(':') != std::string_view::npos) return false;
  }
  // j and k start past the brackets already matched, so a second or stray bracket anywhere fails
  // the split.
  if (hp.substr(j).find('[') != std::string_view::npos) return false;
  if (hp.substr(k).find(']') != std::string_view::npos) return false;
  return true;
}

// Dotted quad with four decimal parts 0..255 and no leading zeros.
bool parseIPv4(std::string_view s, unsigned char out[4]) {
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= s.size() || s[pos] != '.') return false;
      ++pos;
    }
    size_t start = pos;
    int v = 0;
    // Stopping after three digits keeps v at 999 or less. In "1234" the 4 is left over and fails
    // the dot test or the final length test.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) {
      v = v * 10 + (s[pos] - '0');
      ++pos;
    }
    size_t len = pos - start;
    if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return false;
    out[part] = static_cast<unsigned char>(v);
  }
  return pos == s.size();
}

// Parses an IPv4 or IPv6 address into its 16-byte form (IPv4 as ::ffff:a.b.c.d).
bool parseIP(std::string_view s, unsigned char out[16]) {
  unsigned char v4[4];
  if (parseIPv4(s, v4)) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xff;
    std::memcpy(out + 12, v4, 4);
    return true;
  }
  if (s.find(':') == std::string_view::npos || s.find('%') != std::string_view::npos) return false;
  std::string text(s);
  // inet_pton reads up to the first NUL, so without this test "::1" followed by a NUL and more
  // text would pass as "::1".
  if (text.find('\0') != std::string::npos) return false;
  return inet_pton(AF_INET6, text.c_str(), out) == 1;
}

bool isLoopback(const unsigned char ip[16]) {
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip, mapped, 12) == 0) return ip[12] == 127;
  static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip, loop6, 16) == 0;
}

}  // namespace

std::string ipAddress(const Request& req) {
  std::string_view host;
  if (!splitHostPort(req.peer, host)) return req.peer;
  unsigned char ip[16];
  if (parseIP(host, ip) && isLoopback(ip)) {
    const char* trust = std::getenv("ORVANE_TRUST_PROXY");
    if (trust && std::strcmp(trust, "1") == 0) {
      std::string_view real = req.header("X-Real-IP");
      unsigned char given[16];
      // The header is returned as it was spelled; limiterKey later brings different spellings to
      // one key.
      if (parseIP(real, given)) return std::string(real);
    }
  }
  return std::string(host);
}

}  // namespace orvane
