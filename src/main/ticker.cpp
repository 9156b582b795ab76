#include "main/ticker.h"

#include <chrono>

#include "world/store.h"

namespace orvane {

namespace {

void dropStaleLimiters(std::unordered_map<std::string, limiter>& table, Time t) {
  std::erase_if(table, [&](const auto& entry) { return t - entry.second.start > std::chrono::seconds(60); });
}

}  // namespace

void maintenanceTick(Server& s, Time t) {
  Lock lock(s.mu);
  std::erase_if(s.sessions, [&](const auto& entry) { return entry.second.Until < t; });
  dropStaleLimiters(s.authLimits, t);
  dropStaleLimiters(s.gameLimits, t);
  int64_t now = unixSeconds(t);
  if (std::erase_if(s.world.Harvested, [&](const auto& entry) { return entry.second <= now; }) > 0) {
    s.dirty = true;
  }
  if (s.dirty) persist(s);
}

}  // namespace orvane
