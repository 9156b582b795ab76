/*
 * Drives camp workers through whole jobs and compares the search for a work point with an
 * independent calculation. The job tests set a unit's job or task, advance a simulated clock
 * through poll and check the task, timer, stock and claim that result. The search tests call
 * workTarget directly at a fixed time, so no walking or timers interfere. Resources come from the
 * world seed, and tests that depend on suitable terrain also check that they found enough of it to
 * prove something.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace orvane {
namespace {

using testing::SimWorld;

// GoogleTest builds a new fixture for each test, so stock, claims and felled trees never carry
// over. Table-driven tests get the same isolation by creating a SimWorld per case and borrow only
// the site.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site = testing::openSite(sim.s.world.Seed);
    // openSite returns a default Point when its scan finds nothing. A fatal failure here keeps the
    // test body from running at that meaningless place.
    ASSERT_NE(site, Point{}) << "no open camp site for the test seed";
  }
  // The player is inserted or replaced under a fixed login, so a second call in one test would
  // reset the camp.
  Player& camp() { return sim.addPlayer("ann", site); }

  SimWorld sim;
  Point site;
};

TEST_F(WorkerTest, FullRoundTripDeliversFourOfTheJobsResource) {
  struct Case {
    const char* job;
    const char* item;
    // The starting stock is 24 wood, 15 stone and 12 food. One load of 4 gives 28, 19 or 16, and a
    // wood or stone trip also uses one food, 12 to 11.
    int64_t itemAfter;
    int64_t foodAfter;
    bool felled;  // trees are gone for good; other points regrow after 85 s
  };
  const Case cases[] = {
      {"gather", "wood", 28, 11, true},
      {"mine", "stone", 19, 11, false},
      {"forage", "food", 16, 16, false},  // foraging costs no food
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    SimWorld w;
    Player& p = w.addPlayer("ann", site);
    Unit& u = p.Units[0];
    u.Job = c.job;
    // The history starts with the unit's initial "rest". The stop condition therefore also needs a
    // second entry, or the first poll could end the trip before it began.
    std::vector<std::string> tasks{u.Task};
    std::string claimed;
    int64_t workStart = 0, workEnd = 0;
    bool done = w.pollUntil(p, [&] {
      if (u.Task != tasks.back()) {
        tasks.push_back(u.Task);
        if (u.Task == "working") workStart = w.sec();
        if (u.Task == "returning") workEnd = w.sec();
      }
      // The key is copied while the worker is still walking out, because delivery clears WorkKey
      // and the checks below need to know which point was used.
      if (u.Task == "going") claimed = u.WorkKey;
      return tasks.size() > 1 && u.Task == "rest";
    }, 120);
    ASSERT_TRUE(done);
    EXPECT_EQ(tasks, (std::vector<std::string>{"rest", "going", "working", "returning", "rest"}));
    EXPECT_GE(workEnd - workStart, 3);
    EXPECT_EQ(stockOf(p.Stock, c.item), c.itemAfter);
    EXPECT_EQ(stockOf(p.Stock, "food"), c.foodAfter);
    ASSERT_FALSE(claimed.empty());
    EXPECT_EQ(w.s.world.Felled.count(claimed) == 1, c.felled);
    if (!c.felled) {
      // Regrowth counts from the second the work ended, not from delivery, so the length of the
      // walk home does not matter.
      EXPECT_EQ(w.s.world.Harvested[claimed], workEnd + 85);
    }
    EXPECT_TRUE(u.WorkKey.empty());
    EXPECT_TRUE(u.Cargo.empty());
    EXPECT_EQ(u.Amount, 0);
    // pollUntil returns right after the poll that delivered, so the clock still shows the delivery
    // second and the 4 second rest can be checked exactly.
    EXPECT_EQ(u.Next, w.sec() + 4);
    EXPECT_LT(distance(u.pos, p.Camp), 1.2);  // no store: delivered at the camp point
    EXPECT_EQ(p.Units[1].Task, "rest");       // the idle partner never left home
  }
}

TEST_F(WorkerTest, CarrierDeliversAtTheFirstStore) {
  Player& p = camp();
  // The stores stand 8 units apart on opposite sides of the camp, so ending within 1.2 of the
  // western one rules out both the other store and the camp point.
  p.Buildings.push_back({"store", offset(p.Camp, -4, 0)});
  p.Buildings.push_back({"store", offset(p.Camp, 4, 0)});
  Unit& u = p.Units[0];
  u.Job = "forage";
  u.Task = "returning";
  u.Cargo = "food";
  u.Amount = 4;
  ASSERT_TRUE(sim.pollUntil(p, [&] { return u.Task == "rest"; }, 10));
  EXPECT_LT(distance(u.pos, offset(p.Camp, -4, 0)), 1.2);
  EXPECT_EQ(stockOf(p.Stock, "food"), 16);
}

TEST_F(WorkerTest, IdleWorkerWalksHomeAtSpeedTwoAndDropsItsClaim) {
  Player& p = camp();
  Unit& u = p.Units[0];
  Point home = unitHome(0, p.Camp.X, p.Camp.Z);
  u.pos = offset(home, 6, 0);
  u.WorkKey = "1:1";
  u.Next = sim.sec() + 1000;  // an idle worker does not wait for its timer

  sim.poll(p);  // the first step after a load runs the longest step, 0.75 s
  EXPECT_NEAR(distance(u.pos, home), 6 - 2 * 0.75, 1e-9);
  sim.poll(p, 0.5);
  // The first step covers 2 x 0.75 = 1.5 units and the second 2 x 0.5 = 1, leaving 3.5 of the
  // original 6.
  EXPECT_NEAR(distance(u.pos, home), 6 - 1.5 - 1.0, 1e-9);
  EXPECT_EQ(u.Task, "rest");
  EXPECT_TRUE(u.WorkKey.empty());
}

TEST_F(WorkerTest, ChoosingWorkDependsOnFoodForWoodAndStoneOnly) {
  struct Case {
    const char* label;
    const char* job;
    int64_t food;
    const char* task;
  };
  const Case cases[] = {
      {"gather without food", "gather", 0, "hungry"},
      {"mine without food", "mine", 0, "hungry"},
      {"forage without food", "forage", 0, "going"},
      {"gather with food", "gather", 1, "going"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimWorld sim2;
    Player& p = sim2.addPlayer("ann", site);
    p.Stock["food"] = c.food;
    p.Units[0].Job = c.job;
    sim2.poll(p);
    EXPECT_EQ(p.Units[0].Task, c.task);
    if (std::string(c.task) == "hungry") {
      EXPECT_EQ(p.Units[0].Next, sim2.sec() + 5);
    }
  }
}

TEST_F(WorkerTest, HungryWorkerWaitsFiveSecondsBeforeChoosingAgain) {
  Player& p = camp();
  Unit& u = p.Units[0];
  u.Job = "gather";
  p.Stock["food"] = 0;
  sim.poll(p);
  ASSERT_EQ(u.Task, "hungry");
  const int64_t due = u.Next;
  EXPECT_EQ(due, sim.sec() + 5);
  // Food arriving early does not wake the worker. It chooses again only when its timer runs out,
  // which the check against due confirms.
  p.Stock["food"] = 3;
  ASSERT_TRUE(sim.pollUntil(p, [&] { return u.Task != "hungry"; }, 10));
  EXPECT_EQ(sim.sec(), due);
  EXPECT_EQ(u.Task, "going");
}

TEST_F(WorkerTest, CookWithKitchenTurnsOneWoodIntoFiveFood) {
  Player& p = camp();
  p.Buildings.push_back({"cook", offset(p.Camp, 3, 0)});
  Unit& u = p.Units[0];
  u.Job = "cook";
  // Polling stops at the first change from the initial 12 food, so the timer and position below
  // are those of the moment the meal was finished.
  ASSERT_TRUE(sim.pollUntil(p, [&] { return stockOf(p.Stock, "food") != 12; }, 30));
  EXPECT_EQ(stockOf(p.Stock, "wood"), 23);
  EXPECT_EQ(stockOf(p.Stock, "food"), 17);
  EXPECT_EQ(u.Task, "rest");
  EXPECT_EQ(u.Next, sim.sec() + 5);
  EXPECT_LT(distance(u.pos, offset(p.Camp, 3, 0)), 0.8);
}

TEST_F(WorkerTest, CookWithoutWoodWorksInVainAndCookWithoutKitchenWaits) {
  Player& p = camp();
  Unit& cook = p.Units[0];
  cook.Job = "cook";
  sim.poll(p);
  EXPECT_EQ(cook.Task, "waiting");
  EXPECT_EQ(cook.Next, sim.sec() + 6);

  p.Buildings.push_back({"cook", offset(p.Camp, 3, 0)});
  p.Stock["wood"] = 0;
  // Waiting for "working" first proves that the cook really went through the job without wood. The
  // 10 second limit leaves room for the 6 second wait set above plus the short walk.
  ASSERT_TRUE(sim.pollUntil(p, [&] { return cook.Task == "working"; }, 10));
  ASSERT_TRUE(sim.pollUntil(p, [&] { return cook.Task == "rest"; }, 10));
  EXPECT_EQ(stockOf(p.Stock, "food"), 12);
  EXPECT_EQ(cook.Next, sim.sec() + 5);
}

TEST_F(WorkerTest, CarrierAtFullStoreWaitsUntilThereIsRoom) {
  Player& p = camp();
  Unit& u = p.Units[0];
  u.Job = "forage";
  u.Task = "returning";
  u.Cargo = "food";
  u.Amount = 4;
  u.pos = p.Camp;
  // At 110 food nothing can be added and the worker keeps its load. At 106 the load of 4 fits
  // exactly, so the same cargo is delivered on the next poll.
  p.Stock["food"] = 110;
  sim.poll(p);
  EXPECT_EQ(u.Task, "returning");
  EXPECT_EQ(stockOf(p.Stock, "food"), 110);
  p.Stock["food"] = 106;
  sim.poll(p);
  EXPECT_EQ(u.Task, "rest");
  EXPECT_EQ(stockOf(p.Stock, "food"), 110);
  EXPECT_EQ(u.Amount, 0);
}

TEST_F(WorkerTest, WorkOnAPointTakenMeanwhileYieldsNothing) {
  Player& p = camp();
  Unit& u = p.Units[0];
  u.Job = "gather";
  // The direct call only sets the claim and goal. Task and timer are then set by hand so that the
  // next poll finishes the work, after the tree has been marked as felled.
  ASSERT_TRUE(workTarget(sim.s, p, u, "wood", sim.sec()));
  u.Task = "working";
  u.Next = sim.sec();
  sim.s.world.Felled[u.WorkKey] = true;
  sim.poll(p);
  EXPECT_EQ(u.Task, "rest");
  EXPECT_EQ(u.Next, sim.sec() + 5);
  EXPECT_TRUE(u.WorkKey.empty());
  EXPECT_TRUE(u.Cargo.empty());
  // Work that yields nothing costs no food either, unlike the completed wood trip, which uses one.
  EXPECT_EQ(stockOf(p.Stock, "food"), 12);
}

TEST_F(WorkerTest, SearchSkipsClaimedTakenAndFarPoints) {
  Player& p = camp();
  Unit& a = p.Units[0];
  Unit& b = p.Units[1];
  const int64_t now = sim.sec();
  ASSERT_TRUE(workTarget(sim.s, p, a, "wood", now));
  const std::string first = a.WorkKey;
  const Point firstGoal = a.Goal;
  EXPECT_EQ(resource(static_cast<int64_t>(firstGoal.X / 5), static_cast<int64_t>(firstGoal.Z / 5),
                     sim.s.world.Seed)
                .kind,
            "wood");
  EXPECT_EQ(first, resourceKey(static_cast<int64_t>(firstGoal.X / 5),
                               static_cast<int64_t>(firstGoal.Z / 5)));

  // The same worker's own claim is no obstacle to itself.
  ASSERT_TRUE(workTarget(sim.s, p, a, "wood", now));
  EXPECT_EQ(a.WorkKey, first);

  // A partner standing at the same spot must take another point.
  b.pos = a.pos;
  ASSERT_TRUE(workTarget(sim.s, p, b, "wood", now));
  EXPECT_NE(b.WorkKey, first);
  // Both workers search from the same spot, so the partner's second choice cannot be nearer than
  // the point already claimed.
  EXPECT_GE(distance(b.pos, b.Goal), distance(a.pos, firstGoal));

  // A point regrowing until after now is not available.
  b.WorkKey.clear();
  // Both claims are cleared around this step so that the regrowth time alone decides whether the
  // point is free. A time of now + 1 blocks it, while now itself does not.
  sim.s.world.Harvested[first] = now + 1;
  Unit c = makeUnit(2, "worker", p.Camp.X, p.Camp.Z);
  c.pos = a.pos;
  a.WorkKey.clear();
  ASSERT_TRUE(workTarget(sim.s, p, c, "wood", now));
  EXPECT_NE(c.WorkKey, first);
  sim.s.world.Harvested[first] = now;  // due this second: available again
  ASSERT_TRUE(workTarget(sim.s, p, c, "wood", now));
  EXPECT_EQ(c.WorkKey, first);

  // Nothing within 100 units: goal and claim stay as they were.
  Unit far = c;
  // The search covers cells around the camp, not around the worker. Those cells end at most 25
  // units from the camp, so a worker 130 away is still about 105 from the closest one, beyond the
  // limit of 100.
  far.pos = offset(p.Camp, 0, 130);
  far.WorkKey = "kept";
  EXPECT_FALSE(workTarget(sim.s, p, far, "wood", now));
  EXPECT_EQ(far.WorkKey, "kept");
  EXPECT_EQ(far.Goal, c.Goal);
}

TEST_F(WorkerTest, SearchTakesTheFirstOfEquallyNearPointsInLoopOrder) {
  // A worker placed halfway between two wood points of one column (same x; the one with the
  // smaller cell number comes first in the search) and nearer to them than to any other wood.
  Player& p = camp();
  const int64_t seed = sim.s.world.Seed;
  const int64_t cx = static_cast<int64_t>(p.Camp.X / 5), cz = static_cast<int64_t>(p.Camp.Z / 5);
  struct Wood {
    int64_t i, j;
    Point at;
  };
  // The loops run in the same column-by-column order as the search, so of two entries the one with
  // the lower index must win a tie.
  std::vector<Wood> woods;  // in search order
  for (int64_t i = cx - 4; i <= cx + 4; ++i) {
    for (int64_t j = cz - 4; j <= cz + 4; ++j) {
      Resource r = resource(i, j, seed);
      if (r.kind == "wood" && riverGap(seed, r.at.X, r.at.Z) >= 3.35) woods.push_back({i, j, r.at});
    }
  }
  int tried = 0;
  for (size_t a = 0; a < woods.size(); ++a) {
    for (size_t b = a + 1; b < woods.size(); ++b) {
      const Wood& first = woods[a];
      const Wood& second = woods[b];
      if (first.at.X != second.at.X) continue;
      const Point mid{first.at.X, (first.at.Z + second.at.Z) / 2};
      const double d = distance(mid, first.at);
      // Halving the sum can round, so the two distances are compared exactly. A pair that differs
      // in the last bit is no tie and would test nothing.
      if (distance(mid, second.at) != d) continue;
      bool alone = true;
      for (const Wood& w : woods) {
        if (&w != &first && &w != &second && distance(mid, w.at) <= d) alone = false;
      }
      // Both trees must be reachable, otherwise the terrain would settle the choice instead of the
      // search order.
      if (!alone || !canTravel(seed, mid.X, mid.Z, first.at.X, first.at.Z, 0, 0) ||
          !canTravel(seed, mid.X, mid.Z, second.at.X, second.at.Z, 0, 0)) {
        continue;
      }
      SCOPED_TRACE(resourceKey(first.i, first.j) + " vs " + resourceKey(second.i, second.j));
      ++tried;
      Unit& u = p.Units[0];
      u.pos = mid;
      u.WorkKey.clear();
      ASSERT_TRUE(workTarget(sim.s, p, u, "wood", sim.sec()));
      EXPECT_EQ(u.WorkKey, resourceKey(first.i, first.j));
      EXPECT_EQ(u.Goal, first.at);
    }
  }
  EXPECT_GT(tried, 0) << "no pair of equally near trees around the test camp";
}

TEST_F(WorkerTest, SearchNeverPicksAPointNearARiver) {
  // Every pick over many camps keeps the resource at least 3.35 from a river's centre line.
  const int64_t seed = sim.s.world.Seed;
  int checked = 0;
  for (double z = 200.5; z < 700 && checked < 40; z += 9.5) {
    Point c{700.5, z};
    // The new world uses the same default seed as the fixture, so the river checks below, made
    // with the fixture's seed, describe the same terrain.
    SimWorld w;
    Player& p = w.addPlayer("bob", c);
    Unit& u = p.Units[0];
    // These camps are not chosen for their ground, so some may have nothing to pick. They are
    // skipped, and the final count makes sure that enough searches succeeded.
    if (!workTarget(w.s, p, u, "food", w.sec())) continue;
    ++checked;
    EXPECT_GE(riverGap(seed, u.Goal.X, u.Goal.Z), 3.35);
    EXPECT_TRUE(canTravel(seed, u.pos.X, u.pos.Z, u.Goal.X, u.Goal.Z, 0, 0));
  }
  EXPECT_GT(checked, 10);
}


// The search's answer by its definition: of the job's points in the 9 x 9 cells around the camp
// within 100 units, clear of the rivers, reachable in a straight walk, free and claimed by no
// other unit, the nearest, and the first in column-by-column order among equally near ones.
struct Pick {
  bool found = false;
  std::string key;
  Point at;
  bool nearerAcrossWater = false;  // a nearer point of the kind failed only the walk
};
// Works by brute force over the 81 cells and changes nothing, so it can run before workTarget on
// the same unit. The annotation turns off the compiler's lock checking, since the server's state
// is read here without taking a lock.
Pick nearestFreePoint(const Server& s, const Player& p, const Unit& u, std::string_view kind,
                      int64_t now) NO_THREAD_SAFETY_ANALYSIS {
  const int64_t seed = s.world.Seed;
  const int64_t cx = static_cast<int64_t>(p.Camp.X / 5), cz = static_cast<int64_t>(p.Camp.Z / 5);
  struct Seen {
    double d;
    bool walkable;
  };
  std::vector<Seen> seen;
  Pick best;
  double bestD = 0;
  for (int64_t i = cx - 4; i <= cx + 4; ++i) {
    for (int64_t j = cz - 4; j <= cz + 4; ++j) {
      const Resource r = resource(i, j, seed);
      const std::string key = resourceKey(i, j);
      const double d = distance(u.pos, r.at);
      bool claimed = false;
      // Units are told apart by address, so u must be the element of p.Units itself. A copy would
      // be blocked by its original's claim.
      for (const Unit& other : p.Units) claimed |= &other != &u && other.WorkKey == key;
      if (r.kind != kind || !(d < 100) || riverGap(seed, r.at.X, r.at.Z) < 3.35) continue;
      const bool walk = canTravel(seed, u.pos.X, u.pos.Z, r.at.X, r.at.Z, 0, 0);
      // Recorded before the availability and claim checks, so a point across water counts for
      // nearerAcrossWater even when it is also felled, regrowing or claimed.
      seen.push_back({d, walk});
      if (!walk || !s.available(key, now) || claimed) continue;
      // The strict comparison keeps the earlier of two equally near points. The comma puts both
      // assignments under the condition, so bestD always belongs to best.
      if (!best.found || d < bestD) best = {true, key, r.at}, bestD = d;
    }
  }
  // This has to wait until the loops are done, because only then is the final best distance known.
  for (const Seen& c : seen) best.nearerAcrossWater |= !c.walkable && (!best.found || c.d < bestD);
  return best;
}

TEST(WorkSearch, PicksTheNearestFreeReachablePointWherePathsCrossRivers) {
  // Camps beside and between rivers, workers standing around them, some trees felled, some
  // points regrowing and some claimed by a partner: what the search picks, or that it finds
  // nothing, is what the definition gives.
  int picked = 0, acrossWater = 0;
  for (double z = 20.5; z < 300; z += 7.25) {
    SimWorld w;
    Player& p = w.addPlayer("bob", {640.5, z});
    const int64_t now = w.sec();
    Unit& u = p.Units[0];
    Unit& partner = p.Units[1];
    const int64_t cx = static_cast<int64_t>(p.Camp.X / 5), cz = static_cast<int64_t>(p.Camp.Z / 5);
    for (int64_t i = cx - 4; i <= cx + 4; ++i) {
      for (int64_t j = cz - 4; j <= cz + 4; ++j) {
        // The hash gives a fixed but scattered pattern, the same on each run. A cell can be both
        // felled and regrowing, for example when h is a multiple of 35.
        const int64_t h = hash(i, j, 77);
        if (h % 5 == 0) w.s.world.Felled[resourceKey(i, j)] = true;
        if (h % 7 == 0) w.s.world.Harvested[resourceKey(i, j)] = now + 30;
        // A unit holds a single claim, so each match overwrites the one before and the last
        // matching cell stays claimed.
        if (h % 11 == 0) partner.WorkKey = resourceKey(i, j);
      }
    }
    for (const char* kind : {"wood", "stone", "food"}) {
      for (int k = 0; k < 6; ++k) {
        // Six positions 1.1 radians apart span 5.5 radians, less than a full circle, so none
        // repeats. Adding z turns the ring differently for each camp.
        const double a = 1.1 * k + z;
        u.pos = offset(p.Camp, 14 * std::cos(a), 14 * std::sin(a));
        // Marker values that match no real cell or goal, so an unsuccessful search that still
        // wrote to the unit would show up below.
        u.WorkKey = "before";
        u.Goal = {1, 2};
        SCOPED_TRACE(::testing::Message() << kind << " from " << u.pos.X << "," << u.pos.Z);
        // The expected answer must be computed first, since a successful workTarget overwrites the
        // unit's claim and goal.
        const Pick want = nearestFreePoint(w.s, p, u, kind, now);
        ASSERT_EQ(workTarget(w.s, p, u, kind, now), want.found);
        if (want.found) {
          ++picked;
          acrossWater += want.nearerAcrossWater;
          EXPECT_EQ(u.WorkKey, want.key);
          EXPECT_EQ(u.Goal, want.at);
        } else {
          EXPECT_EQ(u.WorkKey, "before");  // nothing found: goal and claim stay
          EXPECT_EQ(u.Goal, (Point{1, 2}));
        }
      }
    }
  }
  EXPECT_GT(picked, 50);
  // Without enough of these cases, a search that ignored rivers could still agree with the
  // definition.
  EXPECT_GT(acrossWater, 5) << "too few searches where a nearer point lay across water";
}
}  // namespace
}  // namespace orvane
