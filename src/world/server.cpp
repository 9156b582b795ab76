#include "world/server.h"

namespace orvane {

int64_t unixSeconds(Time t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

double secondsBetween(Time from, Time to) {
  return std::chrono::duration<double>(to - from).count();
}

bool Slots::tryTake() {
  int n = free_.load();
  while (n > 0) {
    if (free_.compare_exchange_weak(n, n - 1)) return true;
  }
  refusals_.fetch_add(1);
  return false;
}

void Slots::give() { free_.fetch_add(1); }

bool Server::available(std::string_view key, int64_t now) const {
  auto f = world.Felled.find(key);
  if (f != world.Felled.end() && f->second) return false;
  auto h = world.Harvested.find(key);
  return h == world.Harvested.end() || h->second <= now;
}

void Server::exhaust(std::string_view key, std::string_view kind, int64_t now) {
  if (kind == "wood") {
    world.Felled.insert_or_assign(std::string(key), true);
    felledForm.reset();
  } else {
    world.Harvested.insert_or_assign(std::string(key), now + 85);
  }
}

}  // namespace orvane
