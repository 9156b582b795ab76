// The fixed-window request counters behind the login and game request limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "world/records.h"
#include "world/server.h"

namespace orvane {

// Fixed-window counter: admits at most `limit` requests per key per window; a table holds at
// most 10000 keys. Call with the server lock held.
bool allow(std::unordered_map<std::string, limiter>& table, const std::string& key, int64_t limit,
           std::chrono::seconds window, Time now);

}  // namespace orvane
