// Host header checks.
#include "main/host_header.h"

#include "world/text.h"

namespace orvane {

namespace {

bool hexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

}  // namespace

// The index i walks past the host part first, bracketed or plain, so that whatever remains must be
// a port.
bool validHost(std::string_view v) {
  if (v.empty()) return false;
  size_t i = 0;
  if (v[0] == '[') {
    size_t close = v.find(']');
    // At least two characters must stand between the brackets: "[::]" closes at index 3 and
    // passes, "[]" at 1 fails.
    if (close == std::string_view::npos || close < 3) return false;
    for (size_t k = 1; k < close; ++k) {
      char c = v[k];
      if (!hexDigit(c) && c != ':' && c != '.') return false;
    }
    i = close + 1;
  } else {
    while (i < v.size() && v[i] != ':') {
      if (v[i] == '%') {
        // The length test comes first, so both digits lie inside the text: "a%4" fails here.
        if (i + 2 >= v.size() || !hexDigit(v[i + 1]) || !hexDigit(v[i + 2])) return false;
        i += 3;
        continue;
      }
      if (!nameChar(v[i])) return false;
      ++i;
    }
    // An empty name, as in ":80", stops at once on the colon.
    if (i == 0) return false;
  }
  if (i == v.size()) return true;
  if (v[i] != ':') return false;
  // Zero digits are accepted, so "example:" is valid.
  for (++i; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
  }
  return true;
}

std::string_view hostError(const Request& req, int version) {
  int hosts = 0;
  std::string_view value;
  for (const auto& [name, v] : req.headers) {
    if (!equalFoldAscii(name, "Host")) continue;
    ++hosts;
    value = v;
  }
  if (hosts == 0) {
    if (version >= 11) return "400 Bad Request: missing required Host header";
    return {};
  }
  // A Host that is present but empty was counted, so it is refused here as malformed, not missing.
  if (hosts > 1 || !validHost(value)) return "400 Bad Request: malformed Host header";
  return {};
}

}  // namespace orvane
