// Fixed-window request counters.
#include "main/rate_limit.h"

#include <algorithm>

namespace orvane {

namespace {

bool ended(const limiter& l, std::chrono::seconds window, Time now) {
  return l.start == Time{} || now - l.start > window;
}

// Drops the entries whose window has ended and notes when the next one can end. A flood keeps
// the table full of live windows: this runs once per ending moment, not once per request.
void dropEnded(LimiterTable& table, std::chrono::seconds window, Time now) {
  if (now < table.sweepAfter) return;
  std::erase_if(table, [&](const auto& entry) { return ended(entry.second, window, now); });
  Time earliest = Time::max();
  for (const auto& [key, l] : table) earliest = std::min(earliest, l.start);
  table.sweepAfter = earliest == Time::max() ? Time{} : earliest + window + Time::duration(1);
}

}  // namespace

bool allow(LimiterTable& table, const std::string& key, int64_t limit,
           std::chrono::seconds window, Time now) {
  auto it = table.find(key);
  limiter l = it != table.end() ? it->second : limiter{};
  if (ended(l, window, now)) {
    l.count = 0;
    l.start = now;
  }
  if (l.count >= limit) return false;
  // A key of its own (even an ended one) takes no new place in the table.
  if (it == table.end() && table.size() >= kLimiterTableCap) {
    dropEnded(table, window, now);
    if (table.size() >= kLimiterTableCap) return false;
  }
  l.count += 1;
  if (it != table.end()) {
    it->second = l;
  } else {
    table.emplace(key, l);
  }
  return true;
}

}  // namespace orvane
