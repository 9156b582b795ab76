// A small world for action tests: a fixed seed, an injected wall clock, steady clock, random
// source and file writer, and helpers that find terrain features from the seed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "actions/actions.h"
#include "world/camp.h"
#include "world/player_rules.h"
#include "world/world_file.h"
#include "../world/starter_player.h"

namespace orvane::testing {

inline constexpr int64_t kSeed = 424242;
inline constexpr int64_t kStart = 1'750'000'000;

struct ActionWorld {
  Server s;
  int64_t now = kStart;
  Steady steady = Steady{} + std::chrono::hours(1);
  std::deque<int64_t> draws;  // next results of s.random; 0 when empty
  int writes = 0;
  std::string written;

  explicit ActionWorld(int64_t seed = kSeed) {
    s.world.Seed = seed;
    s.file = "/nonexistent/world.json";
    s.now = [this] { return Time(std::chrono::seconds(now)); };
    s.steadyNow = [this] { return steady; };
    s.random = [this](int64_t n) {
      int64_t v = 0;
      if (!draws.empty()) {
        v = draws.front();
        draws.pop_front();
      }
      return v % n;
    };
    s.writeFile = [this](const std::string&, const FileBytes& bytes) {
      ++writes;
      written = bytes.joined();
      return Status();
    };
  }

  void advance(double seconds) {
    steady += std::chrono::round<Steady::duration>(std::chrono::duration<double>(seconds));
  }

  // A player at its camp centre with a fire 2 to the east and two idle workers.
  Player& addPlayer(const std::string& login, Point camp) {
    Player p = orvane::testing::starterPlayer(login, camp);
    p.LastSeen = now;
    return s.world.Players.insert_or_assign(login, std::move(p)).first->second;
  }

  Outcome act(Player& p, Action a) { return apply(s, p, now, a); }
  // act(), checking the rules' contract: exactly one of notice and error is set, and a refusal
  // leaves the world exactly as it was.
  Outcome actChecked(Player& p, const Action& a) {
    const std::string before = encoded();
    Outcome out = act(p, a);
    if (!out.error.empty()) {
      EXPECT_EQ(encoded(), before) << a.Kind << ": " << out.error;
    }
    EXPECT_NE(out.error.empty(), out.notice.empty()) << a.Kind;
    return out;
  }

  std::string encoded() const {
    std::string out;
    EXPECT_TRUE(encodeWorld(s.world, out));
    return out;
  }
};

// Dry camp ground well away from rivers, so every point within a camp's reach can be built on.
inline Point dryCamp(int64_t seed, int skip = 0) {
  for (double z = 300; z < 2200; z += 37) {
    for (double x = 300; x < 2200; x += 37) {
      if (!campGround(seed, x, z) || riverGap(seed, x, z) < 25) continue;
      bool flat = true;
      for (double dx = -14; dx <= 14 && flat; dx += 2) {
        for (double dz = -14; dz <= 14 && flat; dz += 2) {
          flat = riverGap(seed, x + dx, z + dz) >= 4 && walkable(seed, x + dx, z + dz, 0, 0);
        }
      }
      if (flat && skip-- == 0) return {x, z};
    }
  }
  ADD_FAILURE() << "no dry camp ground for seed " << seed;
  return {1250, 1250};
}

struct FoundResource {
  int64_t cx = 0, cz = 0;
  Point at;
  std::string key;
};

// The n-th resource cell of `kind` that can be worked (clear of rivers, walkable ground).
inline FoundResource findResource(int64_t seed, std::string_view kind, int n = 0) {
  for (int64_t cz = 60; cz < 440; ++cz) {
    for (int64_t cx = 60; cx < 440; ++cx) {
      Resource r = resource(cx, cz, seed);
      if (r.kind != kind || !validPoint(r.at) || riverGap(seed, r.at.X, r.at.Z) < 3.5) continue;
      if (static_cast<int64_t>(r.at.X / 5) != cx || static_cast<int64_t>(r.at.Z / 5) != cz)
        continue;
      if (!walkable(seed, r.at.X, r.at.Z, 0, 0)) continue;
      if (n-- == 0) return {cx, cz, r.at, resourceKey(cx, cz)};
    }
  }
  ADD_FAILURE() << "no resource " << kind << " for seed " << seed;
  return {};
}

// The mouth of a cave on the surface, found from the seed.
inline Point findCaveMouth(int64_t seed) {
  for (int64_t cz = 3; cz < 36; ++cz) {
    for (int64_t cx = 3; cx < 36; ++cx) {
      Point m = caveAt(cx, cz, seed);
      if (!validPoint(m)) continue;
      CaveHit hit = findCave(seed, m.X, m.Z);
      if (hit.found && hit.mouth == m) return m;
    }
  }
  ADD_FAILURE() << "no cave for seed " << seed;
  return {};
}

inline Action kind(std::string k) {
  Action a;
  a.Kind = std::move(k);
  return a;
}

inline Action at(std::string k, Point p) {
  Action a = kind(std::move(k));
  a.pos = p;
  return a;
}

}  // namespace orvane::testing

namespace orvane::testing {

// A frontier post that lies inside its own square (so that naming its point finds it).
inline Point findPost(int64_t seed, int n = 0) {
  for (int64_t j = 5; j < 70; ++j) {
    for (int64_t i = 5; i < 70; ++i) {
      Point p = frontier(i, j, seed);
      if (static_cast<int64_t>(p.X / 32) != i || static_cast<int64_t>(p.Z / 32) != j) continue;
      if (!walkable(seed, p.X, p.Z, 0, 0)) continue;
      if (n-- == 0) return p;
    }
  }
  ADD_FAILURE() << "no frontier post for seed " << seed;
  return {};
}

}  // namespace orvane::testing

namespace orvane::testing {

// The point east of `from` whose distance to it is as large as possible but not above d, so
// that "exactly d away" tests do not depend on how from.X + d rounds.
inline Point eastAt(Point from, double d) {
  Point p{from.X + d, from.Z};
  while (distance(from, p) > d) p.X = std::nextafter(p.X, from.X);
  return p;
}

}  // namespace orvane::testing
