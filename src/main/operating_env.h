// The environment variables that switch on the operator's features: the metrics listener and
// the automatic backups. They are read once at start and checked like flags.
#pragma once

#include <chrono>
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

// True for a listening address of the form "host:port", "[v6]:port" or ":port" with a port from
// 1 to 65535; the host is looked up only when listening.
bool validListenAddress(std::string_view addr);

}  // namespace orvane
