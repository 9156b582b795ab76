/*
 * Turns the text of three environment variables into checked settings, and holds the parsers for
 * durations and listening addresses. readOperatingEnv fetches each value, hands it to a parser and
 * either stores the result or adds a line to the error text. The parsers report bad input through
 * an empty optional and do not throw for it. They share smallNumber, whose limit of 9 digits keeps
 * the later arithmetic far from overflow.
 */
#include "main/operating_env.h"

#include <charconv>

namespace orvane {

namespace {

// 31,622,400 seconds.
constexpr int64_t kMaxDuration = 366LL * 24 * 3600;
// The error text for ORVANE_BACKUP_KEEP repeats this limit in words, so change both together.
constexpr int kMaxKeep = 100000;

// A whole decimal number of at most 9 digits and nothing else.
std::optional<int64_t> smallNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the end is compared too; otherwise
  // "12x" would pass as 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Needed beside smallNumber because from_chars accepts a leading minus for a signed type: "-5" is
// refused here.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Adds up the pairs from left to right: "1h30m" gives 3600, then 3600 + 1800 = 5400 seconds. Units
// may come in any order and may repeat.
std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t total = 0;
  while (!text.empty()) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Refuses a unit without a number ("h") and a number without a unit ("90"). It also makes sure
    // text[digits] below exists.
    if (digits == 0 || digits == text.size()) return std::nullopt;
    auto n = smallNumber(text.substr(0, digits));
    if (!n) return std::nullopt;
    int64_t unit;
    switch (text[digits]) {
      case 'd':
        unit = 24 * 3600;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'm':
        unit = 60;
        break;
      case 's':
        unit = 1;
        break;
      default:
        return std::nullopt;
    }
    total += *n * unit;
    // Checked after each pair, so a long text cannot build up a huge sum. One pair adds at most
    // 999,999,999 * 86,400, which fits easily in 64 bits.
    if (total > kMaxDuration) return std::nullopt;
    text.remove_prefix(digits + 1);
  }
  // Catches texts such as "0s" or "0h0m", which are well formed but add up to nothing.
  if (total < 1) return std::nullopt;
  return std::chrono::seconds(total);
}

// Both branches find the colon before the port and set the host; the port is then checked in one
// place. ":9310" gives an empty host and port 9310.
std::optional<ListenAddress> parseListenAddress(std::string_view addr, bool allowZero,
                                                std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<ListenAddress> {
    if (why) *why = reason;
    return std::nullopt;
  };
  ListenAddress out;
  size_t colon;
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    if (close == 1) return fail("empty host in brackets");
    // The size is tested first, so "[::1]" is refused without reading past its end.
    if (close + 1 >= addr.size() || addr[close + 1] != ':') return fail("missing port in address");
    out.host = std::string(addr.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = addr.rfind(':');
    if (colon == std::string_view::npos) return fail("missing port in address");
    // An IPv6 address without brackets ends up here: in "::1:80" it would be unclear where the
    // host ends.
    if (addr.substr(0, colon).find(':') != std::string_view::npos) {
      return fail("too many colons in address");
    }
    out.host = std::string(addr.substr(0, colon));
  }
  std::string_view port = addr.substr(colon + 1);
  // Also refuses an empty port, as in "localhost:".
  if (!allDigits(port)) return fail("the port is not a number");
  auto n = smallNumber(port);
  // Must come before the cast to uint16_t below, where 65616 would wrap round to 80.
  if (!n || *n > 65535) return fail("the port is above 65535");
  if (*n == 0 && !allowZero) return fail("the port is 0");
  out.port = uint16_t(*n);
  return out;
}

bool validListenAddress(std::string_view addr) {
  return parseListenAddress(addr, false).has_value();
}

// Goes on after a bad value, so one start shows all mistakes. A variable that is unset or bad
// leaves its field in `out` as it was.
std::string readOperatingEnv(const std::function<const char*(const char*)>& get,
                             OperatingEnv& out) {
  std::string errors;
  auto value = [&](const char* name) -> std::string_view {
    const char* v = get(name);
    return v ? std::string_view(v) : std::string_view();
  };
  auto bad = [&](const char* name, std::string_view v, std::string_view want) {
    errors +=
        "invalid value \"" + std::string(v) + "\" for " + name + ": " + std::string(want) + "\n";
  };

  if (std::string_view v = value("ORVANE_METRICS_ADDR"); !v.empty()) {
    // Port 0 takes any free port and is logged as the port taken (tests run many servers at once).
    if (parseListenAddress(v, /*allowZero=*/true)) {
      out.metricsAddr = std::string(v);
    } else {
      bad("ORVANE_METRICS_ADDR", v, "want host:port, for example 127.0.0.1:9310");
    }
  }
  if (std::string_view v = value("ORVANE_BACKUP_EVERY"); !v.empty()) {
    if (auto d = parseDuration(v)) {
      out.backupEvery = *d;
    } else {
      bad("ORVANE_BACKUP_EVERY", v,
          "want a duration from 1s to 366d, for example 1h, 30m or 1h30m");
    }
  }
  if (std::string_view v = value("ORVANE_BACKUP_KEEP"); !v.empty()) {
    auto n = allDigits(v) ? smallNumber(v) : std::nullopt;
    if (n && *n >= 1 && *n <= kMaxKeep) {
      out.backupKeep = int(*n);
    } else {
      bad("ORVANE_BACKUP_KEEP", v, "want a whole number from 1 to 100000");
    }
  }
  return errors;
}

}  // namespace orvane
