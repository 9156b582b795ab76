/*
 * Checks how an invader arrives, picks a target, strikes, steals and leaves. Tests that need the
 * whole camp to act go through poll(); others call sendInvader, invaderStep or rewardDefense
 * directly, so that nothing else moves or fights. An invader goes for a defender or player near it
 * and otherwise for the camp's food, and its Next holds the second from which it may strike again.
 * However a raid ends here, by reward, wear or a knocked-out player, the invader is removed and
 * NextDefense is set 90 s ahead.
 */
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace orvane {
namespace {

using testing::SimWorld;
using testing::addDefender;

class InvaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site = testing::openSite(sim.s.world.Seed);
    // A default Point means no open site was found. Tests also use the site in fresh SimWorlds, so
    // it has to be open ground there too.
    ASSERT_NE(site, Point{});
  }
  // A camp under attack: no new raids (level 1), the player well away from the camp.
  Player& raided(Point invaderAt, int64_t hp = 72) {
    Player& p = sim.addPlayer("ann", site);
    p.pos = offset(site, 20, 0);
    // Next is the current second, so the first step may already strike or steal.
    p.Enemy = Enemy{invaderAt, hp, sim.sec()};
    p.Units.reserve(12);  // references to added defenders stay valid
    return p;
  }

  SimWorld sim;
  Point site;
};

TEST_F(InvaderTest, ArrivesNorthOfAnOpenCamp) {
  Player& p = sim.addPlayer("ann", site);
  sendInvader(sim.s, p, sim.sec());
  ASSERT_TRUE(p.Enemy);
  EXPECT_EQ(p.Enemy->pos, offset(site, 0, 13));
  EXPECT_EQ(p.Enemy->HP, 72);
  EXPECT_EQ(p.Enemy->Next, sim.sec() + 2);
}

TEST_F(InvaderTest, ArrivesAtTheFirstCandidateWithAClearPathIntoCamp) {
  const int64_t seed = sim.s.world.Seed;
  auto clear = [seed](Point c, double dx, double dz) {
    return canTravel(seed, c.X + dx, c.Z + dz, c.X, c.Z, 0, 0);
  };
  // Searches for a camp whose northern approach is blocked and whose eastern one is open. The
  // invader must then pass over north, its choice at an open camp, and appear 13 to the east.
  auto camp = testing::findSite([&](Point c) {
    return campGround(seed, c.X, c.Z) && !clear(c, 0, 13) && clear(c, 13, 0);
  });
  ASSERT_TRUE(camp);
  Player& p = sim.addPlayer("ann", *camp);
  sendInvader(sim.s, p, sim.sec());
  ASSERT_TRUE(p.Enemy);
  EXPECT_EQ(p.Enemy->pos, offset(*camp, 13, 0));
}

TEST_F(InvaderTest, KnocksDownTheNearestDefenderAndTheUnitRecoversAtCamp) {
  Player& p = raided(offset(site, 1, 0));
  // Idle guards keep to the camp (both stand within their post radius) and do not hit back,
  // but they can be hit; the nearer one is the opponent.
  Unit& farther = addDefender(p, "guard", "idle", offset(site, -1, 0));
  // Added second on purpose: at distance 0.5 against 2 it is chosen although the other guard comes
  // first in the squad.
  Unit& nearer = addDefender(p, "guard", "idle", offset(site, 0.5, 0));
  // One blow takes 21, so this brings the unit to exactly zero, which counts as down for 14 s.
  nearer.HP = 21;
  sim.poll(p);
  EXPECT_EQ(nearer.HP, 0);
  EXPECT_EQ(nearer.Task, "down");
  EXPECT_EQ(nearer.Next, sim.sec() + 14);
  EXPECT_EQ(farther.HP, 100);
  EXPECT_EQ(p.Enemy->Next, sim.sec() + 2);
  EXPECT_EQ(p.Enemy->HP, 72);

  const int64_t back = nearer.Next;
  p.Enemy.reset();  // beaten meanwhile; otherwise it would strike the unit again at once
  ASSERT_TRUE(sim.pollUntil(p, [&] { return nearer.HP > 0; }, 20));
  EXPECT_EQ(sim.sec(), back);
  EXPECT_EQ(nearer.HP, 100);
  EXPECT_EQ(nearer.pos, p.Camp);
}

TEST_F(InvaderTest, StrikesOnlyWhenItsTimeHasComeAndApproachesFromReach) {
  struct Case {
    const char* label;
    double gap;
    int64_t nextIn;
    int64_t hpAfter;
    bool moved;
  };
  // Reach is strictly below 1.8: at 1.79 a due invader takes 21 from 100, and one not yet due
  // waits without moving, while at 1.8 it walks.
  const Case cases[] = {
      {"in reach and due", 1.79, 0, 79, false},
      {"in reach, not yet due", 1.79, 1, 100, false},
      {"just out of reach", 1.8, 0, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimWorld w;
    Player& p = w.addPlayer("ann", site);
    p.pos = offset(site, 20, 0);
    Unit u = makeUnit(2, "guard", site.X, site.Z);
    u.Job = "idle";
    u.pos = site;
    p.Units.push_back(u);
    const Point at = offset(site, c.gap, 0);
    p.Enemy = Enemy{at, 72, w.sec() + c.nextIn};
    invaderStep(w.s, p, w.sec(), 0.5, w.clock);
    // The unit was copied into the squad behind the two that a new player has, so the result is
    // read from place 2 and not from u.
    EXPECT_EQ(p.Units[2].HP, c.hpAfter);
    EXPECT_EQ(p.Enemy->pos != at, c.moved);
  }
}

TEST_F(InvaderTest, BetweenEquallyNearDefendersTheEarlierInTheSquadIsHit) {
  Player& p = raided(offset(site, 0, 6));
  Unit& soldier = addDefender(p, "soldier", "escort", offset(site, 1, 6));
  Unit& guard = addDefender(p, "guard", "patrol", offset(site, -1, 6));
  Unit& worker = p.Units[0];
  // At 0.5 the worker is closer than both defenders at 1, so picking by distance alone would hit
  // it.
  worker.pos = offset(site, 0, 6.5);  // workers are never attacked
  invaderStep(sim.s, p, sim.sec(), 0.5, sim.clock);
  EXPECT_EQ(soldier.HP, 79);
  EXPECT_EQ(guard.HP, 100);
  EXPECT_EQ(worker.HP, 100);
}

TEST_F(InvaderTest, StealsFoodEveryTwoSecondsUntilWornOut) {
  Player& p = raided(offset(site, 0.5, 0));
  const int64_t start = sim.sec();
  ASSERT_TRUE(sim.pollUntil(p, [&] { return !p.Enemy; }, 30));
  EXPECT_EQ(stockOf(p.Stock, "food"), 7);  // five thefts: 72 - 5 x 15 < 0
  // The thefts fall at 0, 2, 4, 6 and 8 s, each taking one food from the initial 12 and 15 HP from
  // the invader.
  EXPECT_EQ(sim.sec(), start + 8);
  EXPECT_EQ(p.NextDefense, sim.sec() + 90);
  EXPECT_EQ(stockOf(p.Stock, "coins"), 6);  // no reward for a raid that wore itself out
}

TEST_F(InvaderTest, TheftFromAnEmptyStoreStillWearsTheInvader) {
  Player& p = raided(offset(site, 0.5, 0));
  p.Stock["food"] = 0;
  sim.poll(p);
  EXPECT_EQ(stockOf(p.Stock, "food"), 0);
  // The wear of 15 does not depend on getting any food: 72 - 15 = 57.
  EXPECT_EQ(p.Enemy->HP, 57);
}

TEST_F(InvaderTest, GoesForAPlayerNearbyAndKnocksThemOut) {
  Player& p = raided(offset(site, 0, 3));
  p.pos = offset(site, 0, 4);  // close enough to be the target and to be struck at once
  // Low enough for one blow to knock the player out. The player then returns to camp with full HP
  // and three coins fewer, and the food is not touched.
  p.HP = 15;
  p.Stock["coins"] = 10;
  sim.poll(p);
  EXPECT_FALSE(p.Enemy);
  EXPECT_EQ(p.HP, 100);
  EXPECT_EQ(p.pos, p.Camp);
  EXPECT_EQ(stockOf(p.Stock, "coins"), 7);
  EXPECT_EQ(p.NextDefense, sim.sec() + 90);
  // The return to camp also clears the saved movement credit and restarts its clock.
  EXPECT_EQ(p.moveCredit, 0);
  EXPECT_EQ(p.lastMove, sim.clock);
  EXPECT_EQ(stockOf(p.Stock, "food"), 12);
}

TEST_F(InvaderTest, IgnoresAPlayerInACaveAndRaidsTheCamp) {
  Player& p = raided(offset(site, 0, 3));
  p.pos = offset(site, 0, 5);
  p.Cave = offset(site, 0, 5);
  const double before = distance(p.Enemy->pos, p.Camp);
  sim.poll(p);
  // The player is 2 away and the camp 3, so without the cave the player would be the nearer goal.
  // One step of 2.05 x 0.75 brings the invader from 3 to 1.4625 from the camp.
  EXPECT_NEAR(distance(p.Enemy->pos, p.Camp), before - 2.05 * 0.75, 1e-9);
  EXPECT_EQ(p.HP, 100);
  EXPECT_EQ(p.Enemy->HP, 72);
}

TEST_F(InvaderTest, RewardOnlyWhenTheCoinsFit) {
  struct Case {
    const char* label;
    int64_t coins;
    int64_t after;
  };
  // The store holds 110, so the three coins are paid at 107 but not at 110.
  const Case cases[] = {{"room left", 6, 9}, {"store full", 110, 110}, {"just fits", 107, 110}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimWorld w;
    Player& p = w.addPlayer("ann", site);
    // The invader still has 3 HP: rewardDefense removes it without waiting for zero, so the caller
    // has to decide that it is beaten.
    p.Enemy = Enemy{site, 3, 0};
    p.Stock["coins"] = c.coins;
    rewardDefense(p, 500);
    EXPECT_FALSE(p.Enemy);
    EXPECT_EQ(p.NextDefense, 590);
    EXPECT_EQ(stockOf(p.Stock, "coins"), c.after);
  }
}

}  // namespace
}  // namespace orvane
