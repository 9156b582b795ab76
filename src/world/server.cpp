/*
 * Holds the time helpers, the first-come slot counter and the rules for used resource points. In
 * Slots, the free count and the line change under m_, while atomic copies let the counters be read
 * without that lock. available reads the two world maps that exhaust fills, and exhaust also
 * passes each change on to mapForms and usedGrid so that they follow it.
 */
#include "world/server.h"

#include <algorithm>

namespace orvane {

int64_t unixSeconds(Time t) {
  // Rounds down before the epoch too: -0.5 s gives -1, where a plain cast would give 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

double secondsBetween(Time from, Time to) {
  return std::chrono::duration<double>(to - from).count();
}

bool Slots::tryTake() {
  std::lock_guard<std::mutex> lock(m_);
  if (free_ > 0 && waiting_.empty()) {
    freeNow_.store(--free_);
    return true;
  }
  refusals_.fetch_add(1);
  return false;
}

bool Slots::takeWithin(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(m_);
  if (free_ > 0 && waiting_.empty()) {
    freeNow_.store(--free_);
    return true;
  }
  if (wait.count() <= 0 || static_cast<int>(waiting_.size()) >= line_) {
    refusals_.fetch_add(1);
    return false;
  }
  const uint64_t ticket = nextTicket_++;
  waiting_.push_back(ticket);
  waitingNow_.store(static_cast<int>(waiting_.size()));
  bool got = cv_.wait_for(lock, wait, [&] { return free_ > 0 && waiting_.front() == ticket; });
  // Searched for rather than popped, because a waiter that times out may stand behind others.
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
  waitingNow_.store(static_cast<int>(waiting_.size()));
  if (got) freeNow_.store(--free_);
  // The next in line may now be first with a free slot.
  cv_.notify_all();
  if (!got) refusals_.fetch_add(1);
  return got;
}

void Slots::give() {
  {
    std::lock_guard<std::mutex> lock(m_);
    freeNow_.store(++free_);
  }
  cv_.notify_all();
}

bool Server::available(std::string_view key, int64_t now) const {
  auto f = world.Felled.find(key);
  if (f != world.Felled.end() && f->second) return false;
  auto h = world.Harvested.find(key);
  return h == world.Harvested.end() || h->second <= now;
}

void Server::exhaust(std::string_view key, std::string_view kind, int64_t now) {
  if (kind == "wood") {
    world.Felled.insert_or_assign(std::string(key), true);
    mapForms.felled.touched(key);
    usedGrid.setFelled(key, true, world.Felled.size());
  } else {
    // Taken at 1000, the point is stored as 1085: refused at 1084, free again at 1085.
    world.Harvested.insert_or_assign(std::string(key), now + 85);
    mapForms.harvested.touched(key);
    usedGrid.setHarvested(key, now + 85, world.Harvested.size());
  }
}

}  // namespace orvane
