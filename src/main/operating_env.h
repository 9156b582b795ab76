// The environment variables that switch on the operator's features: the metrics listener and
// the automatic backups. They are read once at start and checked like flags.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct OperatingEnv {
  std::string metricsAddr;              // ORVANE_METRICS_ADDR; empty: no metrics listener
  std::chrono::seconds backupEvery{0};  // ORVANE_BACKUP_EVERY; 0: no backups
  int backupKeep = 48;                  // ORVANE_BACKUP_KEEP
};

// Reads the variables through `get` (getenv in the process; null means unset). A variable set
// to the empty text counts as unset, as environment files often leave them. Returns an empty
// text when all are good; otherwise one line per bad value, naming the variable, the value and
// what it should be (the process prints it and exits with status 2).
std::string readOperatingEnv(const std::function<const char*(const char*)>& get, OperatingEnv& out);

// A duration of whole seconds written as one or more number-and-unit pairs with the units d, h,
// m and s ("1h", "90s", "1h30m"); from 1 second to 366 days. None for anything else.
std::optional<std::chrono::seconds> parseDuration(std::string_view text);

// A listening address split into its parts: `host` without brackets (empty: all interfaces).
struct ListenAddress {
  std::string host;
  uint16_t port = 0;
};

// The one reader of listening addresses ("host:port", "[v6]:port" or ":port"), for -addr, the
// metrics port and the HTTP server. The port is written in decimal digits only, from 1 to
// 65535, or 0 (any free port) when `allowZero`. The host is looked up only when listening.
// None when the text is not such an address; `why` then says what is wrong.
std::optional<ListenAddress> parseListenAddress(std::string_view addr, bool allowZero,
                                                std::string* why = nullptr);

// True for an address that parseListenAddress takes with a port from 1 to 65535.
bool validListenAddress(std::string_view addr);

}  // namespace orvane
