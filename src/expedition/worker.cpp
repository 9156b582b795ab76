// Unit work: the workers' state machine and their search for a free resource point.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "expedition/expedition.h"
#include "world/camp.h"
#include "world/player_rules.h"
#include "world/rules.h"

namespace orvane {
namespace {

constexpr double kReturnSpeed = 3;    // carrying a load back
constexpr double kHomeSpeed = 2;      // an idle worker strolling home
constexpr double kGoingSpeed = 3.1;   // walking to a work point
constexpr double kDeliverRadius = 1.2;
constexpr double kArriveRadius = 0.8;
constexpr int64_t kRestAfterDelivery = 4;
constexpr int64_t kWorkTime = 3;
constexpr int64_t kRestAfterWork = 5;
constexpr int64_t kWaitWhenNothing = 6;
constexpr int64_t kHungryWait = 5;
constexpr int64_t kLoad = 4;
constexpr double kSearchLimit = 100;
constexpr int kSearchReach = 4;  // cells on each side of the camp's cell
constexpr int kSearchCells = 2 * kSearchReach + 1;
constexpr double kUnderWater = 3.35;  // resources closer to a river's centre are not there

// The item a job gathers; empty for jobs without one ("idle", "cook", defenders' jobs).
std::string_view jobResource(std::string_view job) {
  const auto& table = jobResources();
  auto it = table.find(job);
  return it == table.end() ? std::string_view{} : std::string_view(it->second);
}

bool needsFood(std::string_view res) { return res == "wood" || res == "stone"; }

// Takes one of an item the caller has checked to be in stock.
void takeOne(StockTable& stock, std::string_view item) {
  auto it = stock.find(item);
  if (it != stock.end()) --it->second;
}

void walk(Server& s, Unit& u, Point goal, double speed, double dt) REQUIRES(s.mu) {
  u.pos = stepToward(s.world.Seed, u.pos.X, u.pos.Z, goal.X, goal.Z, speed, dt);
}

// Carrying a load back; delivers when near the store and the load fits under the capacity,
// otherwise keeps trying every step.
void returnStep(Server& s, Player& p, Unit& u, int64_t now, double dt) REQUIRES(s.mu) {
  Point store = buildingPoint(p, "store");
  walk(s, u, store, kReturnSpeed, dt);
  if (distance(u.pos, store) >= kDeliverRadius) return;
  if (!carry(p, u.Cargo, u.Amount)) return;
  u.WorkKey.clear();
  u.Cargo.clear();
  u.Amount = 0;
  u.Task = "rest";
  u.Next = now + kRestAfterDelivery;
}

// The end of a spell of work: a cook's batch, or a load of the job's resource.
void finishWork(Server& s, Player& p, Unit& u, std::string_view res, int64_t now) REQUIRES(s.mu) {
  u.Task = "rest";
  u.Next = now + kRestAfterWork;
  if (u.Job == "cook" && hasBuilding(p, "cook") && stockOf(p.Stock, "wood") > 0 &&
      capacity(p) >= stockOf(p.Stock, "food") + 5) {
    takeOne(p.Stock, "wood");
    carry(p, "food", 5);
    return;
  }
  if (res.empty() || !s.available(u.WorkKey, now) ||
      (needsFood(res) && stockOf(p.Stock, "food") <= 0)) {
    u.WorkKey.clear();
    return;
  }
  if (res != "food") takeOne(p.Stock, "food");
  s.exhaust(u.WorkKey, res, now);
  u.Cargo = std::string(res);
  u.Amount = kLoad;
  u.WorkKey.clear();
  u.Task = "returning";
}

// Resting, waiting, hungry or back from being down: pick the next piece of work when due.
void chooseWork(Server& s, Player& p, Unit& u, std::string_view res, int64_t now) REQUIRES(s.mu) {
  if (now < u.Next) return;
  if (needsFood(res) && stockOf(p.Stock, "food") <= 0) {
    u.Task = "hungry";
    u.Next = now + kHungryWait;
  } else if (u.Job == "cook" && hasBuilding(p, "cook")) {
    u.Goal = buildingPoint(p, "cook");
    u.Task = "going";
  } else if (!res.empty() && workTarget(s, p, u, res, now)) {
    u.Task = "going";
  } else {
    u.Task = "waiting";
    u.Next = now + kWaitWhenNothing;
  }
}

}  // namespace

void worker(Server& s, Player& p, Unit& u, int index, int64_t now, double dt) {
  std::string_view res = jobResource(u.Job);
  if (u.Task == "returning") {
    returnStep(s, p, u, now, dt);
  } else if (u.Job != "cook" && res.empty()) {
    u.Task = "rest";
    u.WorkKey.clear();
    walk(s, u, unitHome(index, p.Camp.X, p.Camp.Z), kHomeSpeed, dt);
  } else if (u.Task == "going") {
    walk(s, u, u.Goal, kGoingSpeed, dt);
    if (distance(u.pos, u.Goal) < kArriveRadius) {
      u.Task = "working";
      u.Next = now + kWorkTime;
    }
  } else if (u.Task == "working") {
    if (now >= u.Next) finishWork(s, p, u, res, now);
  } else {
    chooseWork(s, p, u, res, now);
  }
}

bool workTarget(Server& s, Player& p, Unit& u, std::string_view kind, int64_t now) {
  // The nearest point that passes every check wins, the first in the loop's order (column by
  // column) among equally near ones. The points are tried nearest first, so the walk to them
  // (a walkable test every half unit) is sampled for the winner and the few nearer points that
  // fail, not for every point that comes nearer than the best so far in the loop's order.
  const int64_t seed = s.world.Seed;
  const int64_t cx = static_cast<int64_t>(std::trunc(p.Camp.X / 5));
  const int64_t cz = static_cast<int64_t>(std::trunc(p.Camp.Z / 5));
  struct Candidate {
    double d;
    int order;
    int64_t i, j;
    Point at;
  };
  std::array<Candidate, kSearchCells * kSearchCells> found;
  size_t count = 0;
  int order = 0;
  for (int64_t i = cx - kSearchReach; i <= cx + kSearchReach; ++i) {
    for (int64_t j = cz - kSearchReach; j <= cz + kSearchReach; ++j, ++order) {
      Resource r = resource(i, j, seed);
      if (r.kind != kind) continue;
      const double d = distance(u.pos, r.at);
      if (!(d < kSearchLimit)) continue;  // also a NaN
      found[count++] = {d, order, i, j, r.at};
    }
  }
  std::sort(found.begin(), found.begin() + static_cast<long>(count),
            [](const Candidate& a, const Candidate& b) {
              return a.d != b.d ? a.d < b.d : a.order < b.order;
            });
  char key[48];
  for (size_t n = 0; n < count; ++n) {
    const Candidate& c = found[n];
    if (riverGap(seed, c.at.X, c.at.Z) < kUnderWater) continue;
    if (!canTravel(seed, u.pos.X, u.pos.Z, c.at.X, c.at.Z, 0, 0)) continue;
    std::string_view k(key, resourceKeyInto(key, c.i, c.j));
    if (!s.available(k, now)) continue;
    bool claimed = false;
    for (const Unit& other : p.Units) {
      if (&other != &u && other.WorkKey == k) {
        claimed = true;
        break;
      }
    }
    if (claimed) continue;
    u.Goal = c.at;
    u.WorkKey.assign(k);
    return true;
  }
  return false;
}

}  // namespace orvane
