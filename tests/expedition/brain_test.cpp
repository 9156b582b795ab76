#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sim_fixture.h"

namespace orvane {
namespace {

using testing::SimWorld;
using testing::addDefender;

class BrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site = testing::openSite(sim.s.world.Seed);
    ASSERT_NE(site, Point{});
  }
  Player& camp(SimWorld& w) {
    Player& p = w.addPlayer("ann", site);
    p.Units.reserve(12);  // references to added defenders stay valid
    return p;
  }

  SimWorld sim;
  Point site;
};

TEST_F(BrainTest, StepsNeedAQuarterSecondAndNeverCatchUpMoreThanThreeQuarters) {
  Player& p = camp(sim);
  Unit& u = p.Units[0];
  Point home = unitHome(0, site.X, site.Z);
  u.pos = offset(home, 10, 0);

  EXPECT_TRUE(sim.poll(p, 0));  // first step after a load
  EXPECT_NEAR(distance(u.pos, home), 10 - 1.5, 1e-9);
  EXPECT_FALSE(sim.poll(p, 0.2));
  EXPECT_NEAR(distance(u.pos, home), 8.5, 1e-9);
  EXPECT_TRUE(sim.poll(p, 0.05));  // 0.25 s since the last step that ran
  EXPECT_NEAR(distance(u.pos, home), 8.5 - 0.5, 1e-9);
  EXPECT_TRUE(sim.poll(p, 5));  // a long gap counts as 0.75 s
  EXPECT_NEAR(distance(u.pos, home), 8 - 1.5, 1e-9);
}

TEST_F(BrainTest, WallClockSetBackDoesNotFreezeTheCamp) {
  Player& p = camp(sim);
  Unit& u = p.Units[0];
  Point home = unitHome(0, site.X, site.Z);
  u.pos = offset(home, 10, 0);
  ASSERT_TRUE(sim.poll(p, 0));
  EXPECT_FALSE(sim.poll(p, -3600));  // the clock jumps an hour back: no step now
  EXPECT_NEAR(distance(u.pos, home), 8.5, 1e-9);
  EXPECT_TRUE(sim.poll(p, 0.25));  // but the camp goes on a quarter second later
  EXPECT_NEAR(distance(u.pos, home), 8.5 - 0.5, 1e-9);
}

TEST_F(BrainTest, FirstStepSchedulesTheFirstRaidAHundredSecondsAhead) {
  Player& p = camp(sim);
  sim.poll(p);
  EXPECT_EQ(p.NextDefense, sim.sec() + 100);
  const int64_t first = p.NextDefense;
  sim.poll(p);
  EXPECT_EQ(p.NextDefense, first);
}

TEST_F(BrainTest, RaidCheck) {
  struct Case {
    const char* label;
    int64_t level;
    Point playerOffset;
    bool inCave;
    int64_t dueIn;
    bool underAttack;  // an invader is already on its way (far out, not yet striking)
    bool raid;
  };
  const Case cases[] = {
      {"level 2 at camp, due", 2, {0, 0}, false, 0, false, true},
      {"level 5 just inside range", 5, {31.9, 0}, false, -50, false, true},
      {"level 1 never", 1, {0, 0}, false, -1000, false, false},
      {"too far from camp", 2, {32, 0}, false, -1000, false, false},
      {"inside a cave", 2, {0, 0}, true, -1000, false, false},
      {"not yet due", 2, {0, 0}, false, 1, false, false},
      {"one invader at a time", 2, {0, 0}, false, -1000, true, false},
  };
  const Point farOut = offset(site, 0, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimWorld w;
    Player& p = camp(w);
    p.Level = c.level;
    p.pos = offset(site, c.playerOffset.X, c.playerOffset.Z);
    if (c.inCave) p.Cave = {1000.5, 1000.5};
    w.advance(0.5);
    p.NextDefense = w.sec() + c.dueIn;
    if (c.underAttack) p.Enemy = Enemy{farOut, 30, w.sec() + 100};
    brain(w.s, p, w.clock);
    if (c.underAttack) {
      // The old invader walks on; it is neither replaced nor healed.
      ASSERT_TRUE(p.Enemy);
      EXPECT_EQ(p.Enemy->HP, 30);
      EXPECT_EQ(p.Enemy->Next, w.sec() + 100);
      EXPECT_NEAR(distance(p.Enemy->pos, farOut), 2.05 * 0.75, 1e-9);
      continue;
    }
    EXPECT_EQ(p.Enemy.has_value(), c.raid);
    if (c.raid) {
      EXPECT_EQ(p.Enemy->HP, 72);
    }
  }
}

TEST_F(BrainTest, RaidedCampGetsItsInvaderNorthAndItWalksIn) {
  Player& p = camp(sim);
  p.Level = 2;
  p.NextDefense = sim.sec();
  sim.poll(p);
  ASSERT_TRUE(p.Enemy);
  EXPECT_EQ(p.Enemy->HP, 72);
  EXPECT_EQ(p.Enemy->Next, sim.sec() + 2);
  // It arrived 13 north and took its first step of 2.05 x 0.75 toward the camp.
  EXPECT_NEAR(p.Enemy->pos.X, site.X, 1e-9);
  EXPECT_NEAR(p.Enemy->pos.Z, site.Z + 13 - 2.05 * 0.75, 1e-9);
}

TEST_F(BrainTest, DefendersFightInListOrder) {
  struct Case {
    const char* label;
    int64_t enemyHP;
    bool soldierStrikes;
  };
  // The guard strikes first; a kill leaves the soldier nothing to fight in the same step.
  const Case cases[] = {{"guard kills", 17, false}, {"soldier finishes", 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimWorld w;
    Player& p = camp(w);
    const Point enemyAt = offset(site, 4, 0);
    p.Enemy = Enemy{enemyAt, c.enemyHP, w.sec() + 100};
    Unit& guard = addDefender(p, "guard", "patrol", offset(enemyAt, 1, 0));
    Unit& soldier = addDefender(p, "soldier", "escort", offset(enemyAt, -1, 0));
    w.poll(p);
    EXPECT_FALSE(p.Enemy);
    EXPECT_EQ(p.NextDefense, w.sec() + 90);
    EXPECT_EQ(stockOf(p.Stock, "coins"), 9);
    EXPECT_EQ(guard.Next, w.sec() + 2);
    EXPECT_EQ(guard.Task, "fight");
    EXPECT_EQ(soldier.Next, c.soldierStrikes ? w.sec() + 2 : 0);
    EXPECT_EQ(soldier.Task, c.soldierStrikes ? "fight" : "escort");
  }
}

TEST_F(BrainTest, DefenderEngagement) {
  struct Case {
    const char* label;
    const char* role;
    const char* job;
    double gap;
    bool tower;
    int64_t enemyHPAfter;
    const char* task;
    bool moved;
  };
  const Case cases[] = {
      {"soldier at 1.5 strikes for 25", "soldier", "escort", 1.5, false, 47, "fight", false},
      {"guard strikes for 17", "guard", "patrol", 1.0, false, 55, "fight", false},
      {"soldier at 1.51 steps in", "soldier", "escort", 1.51, false, 72, "fight", true},
      {"idle guard beside it never fights", "guard", "idle", 0.5, false, 72, "idle", true},
      {"guard 13 away with a tower joins", "guard", "patrol", 13, true, 72, "fight", true},
      {"guard 13 away without a tower stays", "guard", "patrol", 13, false, 72, "patrol", true},
      {"guard 8.9 away without a tower joins", "guard", "guard-duty", 8.9, false, 72, "fight",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimWorld w;
    Player& p = camp(w);
    p.Units.clear();
    if (c.tower) p.Buildings.push_back({"tower", offset(site, 0, -3)});
    const Point enemyAt = offset(site, 0, 6);
    p.Enemy = Enemy{enemyAt, 72, w.sec() + 100};  // the invader itself holds still
    p.pos = offset(site, 0, -10);
    const Point start = offset(enemyAt, 0, -c.gap);
    Unit& u = addDefender(p, c.role, c.job, start);
    w.poll(p);
    ASSERT_TRUE(p.Enemy);
    EXPECT_EQ(p.Enemy->HP, c.enemyHPAfter);
    EXPECT_EQ(u.Task, c.task);
    EXPECT_EQ(u.pos != start, c.moved);
    if (std::string(c.task) == "fight") {
      EXPECT_EQ(u.Goal, enemyAt);
    }
  }
}

TEST_F(BrainTest, PostsOfEscortsAndPatrols) {
  Player& p = camp(sim);
  p.Units.clear();
  p.pos = offset(site, 10, 0);
  Unit& escort = addDefender(p, "soldier", "escort", site);
  Unit& a = addDefender(p, "guard", "patrol", site);
  Unit& b = addDefender(p, "guard", "patrol", site);
  sim.poll(p);
  EXPECT_EQ(escort.Goal, offset(p.pos, -1.55, 0.8));
  EXPECT_EQ(escort.Task, "escort");
  // Two patrollers without a tower circle the camp at radius 5, 1.7 radians apart.
  EXPECT_NEAR(distance(a.Goal, site), 5, 1e-9);
  EXPECT_NEAR(distance(b.Goal, site), 5, 1e-9);
  double turn = std::atan2(b.Goal.Z - site.Z, b.Goal.X - site.X) -
                std::atan2(a.Goal.Z - site.Z, a.Goal.X - site.X);
  turn = std::remainder(turn, 2 * std::numbers::pi);
  EXPECT_NEAR(turn, 1.7, 1e-9);
  EXPECT_EQ(a.Task, "patrol");
  // The angle follows the clock: 0.26 rad per whole second, back to the start every 90 s, plus
  // 1.7 rad per place in the squad (the patrollers are places 1 and 2).
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Now, 37 s later, then at the next whole multiple of 90 s, where the angle starts over.
    const int64_t ahead = round == 0 ? 0 : round == 1 ? 37 : 90 - sim.sec() % 90;
    if (ahead > 0) sim.poll(p, static_cast<double>(ahead));
    const int64_t now = sim.sec();
    for (int i : {1, 2}) {
      const double angle = static_cast<double>(now % 90) * 0.26 + i * 1.7;
      const Point expected = offset(site, 5 * std::cos(angle), 5 * std::sin(angle));
      EXPECT_NEAR(p.Units[i].Goal.X, expected.X, 1e-9);
      EXPECT_NEAR(p.Units[i].Goal.Z, expected.Z, 1e-9);
    }
  }
  EXPECT_EQ(sim.sec() % 90, 0);

  // In a cave the escort guards the camp instead; patrols circle the first tower.
  p.Cave = {900.5, 900.5};
  p.Buildings.push_back({"tower", offset(site, 4, 4)});
  sim.poll(p);
  EXPECT_EQ(escort.Goal, site);
  EXPECT_NEAR(distance(a.Goal, offset(site, 4, 4)), 5, 1e-9);
}

TEST_F(BrainTest, DownedWorkerRecoversAtCampAndResumesWork) {
  Player& p = camp(sim);
  Unit& u = p.Units[0];
  u.Job = "gather";
  u.HP = -5;
  u.Task = "down";
  u.pos = offset(site, 7, 7);
  u.Next = sim.sec() + 3;
  ASSERT_TRUE(sim.pollUntil(p, [&] { return u.HP > 0; }, 10));
  EXPECT_EQ(sim.sec(), u.Next);
  EXPECT_EQ(u.HP, 100);
  EXPECT_EQ(u.pos, site);
  EXPECT_EQ(u.Task, "down");
  sim.poll(p);
  EXPECT_EQ(u.Task, "going");
}

}  // namespace
}  // namespace orvane
