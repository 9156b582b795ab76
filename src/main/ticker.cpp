#include "main/ticker.h"

#include <chrono>

#include "world/store.h"

namespace orvane {

namespace {

void dropStaleLimiters(LimiterTable& table, Time t) {
  std::erase_if(table, [&](const auto& entry) { return t - entry.second.start > std::chrono::seconds(60); });
}

// Expires sessions, limiter entries and regrowth entries. Call with the lock held.
void tidy(Server& s, Time t) REQUIRES(s.mu) {
  std::erase_if(s.sessions, [&](const auto& entry) { return entry.second.Until < t; });
  dropStaleLimiters(s.authLimits, t);
  dropStaleLimiters(s.gameLimits, t);
  dropStaleLimiters(s.readLimits, t);
  int64_t now = unixSeconds(t);
  if (std::erase_if(s.world.Harvested, [&](const auto& entry) { return entry.second <= now; }) > 0) {
    s.dirty = true;
  }
}

}  // namespace

void maintenanceTick(Server& s, Time t) {
  SaveTicket ticket = 0;
  {
    Lock lock(s.mu);
    tidy(s, t);
    if (s.dirty) ticket = persist(s);
  }
  // Waiting (without the lock) keeps ticks from piling saves up behind a slow disk. A failure
  // needs nothing here: the writer has logged it, and the world stays dirty for the next tick.
  if (ticket != 0) static_cast<void>(waitSaved(s, ticket));
}

}  // namespace orvane
