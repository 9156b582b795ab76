// Fixed-window request counters.
#include "main/rate_limit.h"

namespace orvane {

bool allow(std::unordered_map<std::string, limiter>& table, const std::string& key, int64_t limit,
           std::chrono::seconds window, Time now) {
  limiter l;
  auto it = table.find(key);
  if (it != table.end()) l = it->second;
  if (l.start == Time{} || now - l.start > window) {
    l.count = 0;
    l.start = now;
  }
  if (l.count >= limit) return false;
  if (l.count == 0 && table.size() >= 10000) return false;
  l.count += 1;
  table[key] = l;
  return true;
}

}  // namespace orvane
