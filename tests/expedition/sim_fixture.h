// A small world for driving camp simulation with a hand-held clock: one seed, a camp site found by
// searching the terrain (never hard-coded luck), and helpers to poll the brain step by step.
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "expedition/expedition.h"
#include "world/camp.h"
#include "world/player_rules.h"
#include "world/server.h"
#include "../world/starter_player.h"

namespace orvane::testing {

inline constexpr int64_t kSeed = 424242;
inline constexpr int64_t kStart = 1'700'000'000;

// The first point of a coarse scan of the ground for which `good` holds.
inline std::optional<Point> findSite(const std::function<bool(Point)>& good) {
  for (double x = 150.5; x < 2350; x += 13.25) {
    for (double z = 150.5; z < 2350; z += 7.75) {
      if (good({x, z})) return Point{x, z};
    }
  }
  return std::nullopt;
}

// A camp on camp ground far from any river, so that every walk within 25 units is straight.
inline Point openSite(int64_t seed) {
  auto site = findSite([seed](Point p) {
    return campGround(seed, p.X, p.Z) && riverGap(seed, p.X, p.Z) > 40;
  });
  return site.value_or(Point{});
}

// Adds a unit of `role` with `job` standing at `at`; the reference lasts while p.Units does not
// grow past its capacity.
inline Unit& addDefender(Player& p, const char* role, const char* job, Point at) {
  Unit u = makeUnit(static_cast<int>(p.Units.size()), role, p.Camp.X, p.Camp.Z);
  u.Job = job;
  u.pos = at;
  p.Units.push_back(u);
  return p.Units.back();
}

struct SimWorld {
  Server s;
  Time clock = WallClock::from_time_t(kStart);

  explicit SimWorld(int64_t seed = kSeed) {
    s.world.Seed = seed;
    s.now = [this] { return clock; };
  }

  int64_t sec() const { return unixSeconds(clock); }
  void advance(double seconds) {
    clock += std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(seconds));
  }

  // A level-1 camp as a new player gets it: fire, two idle workers, the starting stock.
  Player& addPlayer(const std::string& login, Point camp) {
    return s.world.Players.insert_or_assign(login, orvane::testing::starterPlayer(login, camp))
        .first->second;
  }

  // One poll's brain step after `seconds` of clock.
  bool poll(Player& p, double seconds = 0.5) {
    advance(seconds);
    return brain(s, p, clock);
  }
  // Polls every `every` seconds until `done` holds or `limit` seconds pass; true when done.
  bool pollUntil(Player& p, const std::function<bool()>& done, double limit, double every = 0.5) {
    for (double t = 0; t < limit; t += every) {
      poll(p, every);
      if (done()) return true;
    }
    return false;
  }
};

}  // namespace orvane::testing
