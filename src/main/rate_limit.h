// The fixed-window request counters behind the login and game request limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "world/records.h"
#include "world/server.h"

namespace orvane {

// The most entries a limiter table holds.
inline constexpr size_t kLimiterTableCap = 10000;

// Fixed-window counter: admits at most `limit` requests per key per window. An entry whose
// window has ended counts as absent: it starts a new window in place, and a table that holds
// kLimiterTableCap entries admits a new key as soon as one of them has ended (those are dropped
// then), not only after the maintenance task's next sweep. A table full of live windows refuses
// every new key, while keys inside their window go on counting. Call with the server lock held.
bool allow(LimiterTable& table, const std::string& key, int64_t limit,
           std::chrono::seconds window, Time now);

}  // namespace orvane
