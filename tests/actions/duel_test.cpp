/*
 * Checks who may strike whom, how much a hit takes, what happens when health runs out and how long
 * a player waits between hits. SetUp leaves two players with duels on and 2 apart, so a strike
 * succeeds unless a test changes something. Waiting runs on the steady clock, which moves only
 * through advance(), and an accepted strike must be followed by 1.2 seconds before the next.
 */
#include <gtest/gtest.h>

#include "action_fixture.h"

namespace orvane::testing {
namespace {

class Duel : public ::testing::Test {
 protected:
  ActionWorld w;
  Point camp = dryCamp(kSeed);
  Player& mira = w.addPlayer("mira", camp);
  // Skips three suitable spots, so the two camps never share a point.
  Player& bob = w.addPlayer("bob", dryCamp(kSeed, 3));

  void SetUp() override {
    mira.PVP = bob.PVP = true;
    bob.pos = offset(mira.pos, 2, 0);
  }
  Outcome strike(const char* other = "bob") {
    Action a = kind("strike");
    a.Other = other;
    const std::string before = w.encoded();
    // The time of the last hit is compared separately, so that a refused strike cannot start a new
    // wait.
    const Steady last = mira.lastHit;
    Outcome out = w.act(mira, a);
    if (!out.error.empty()) {
      EXPECT_EQ(w.encoded(), before) << out.error;
      EXPECT_EQ(mira.lastHit, last);
    }
    return out;
  }
};

TEST_F(Duel, RefusedWhenOutOfReach) {
  const char* kOut = "Подойдите к игроку. Дуэли должны быть включены у обоих";
  // Each row spoils one condition of a valid duel, and all of them get the same answer. Being seen
  // exactly 12 seconds ago already counts as inactive.
  struct Case {
    const char* label;
    const char* other;
    std::function<void()> setup;
  } cases[] = {
      {"unknown player", "zed", [] {}},
      {"login in other case", "Bob", [] {}},
      {"oneself", "mira", [] {}},
      {"own duels off", "bob", [&] { mira.PVP = false; }},
      {"target's duels off", "bob", [&] { bob.PVP = false; }},
      {"target inactive for 12 s", "bob", [&] { bob.LastSeen = w.now - 12; }},
      {"target blocked", "bob", [&] { bob.Blocked = true; }},
      {"target banned", "bob", [&] { bob.Banned = true; }},
      {"target in a cave", "bob",
       [&] {
         bob.Cave = {10.5, 10.5};
       }},
      {"different caves", "bob",
       [&] {
         bob.Cave = {10.5, 10.5};
         mira.Cave = {74.5, 10.5};
       }},
      {"2.81 apart", "bob", [&] { bob.pos = offset(mira.pos, 0, 2.81); }},
      {"allies", "bob",
       [&] {
         mira.Relations["bob"] = "invite";
         bob.Relations["mira"] = "invite";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both players are restored after the row, since a setup may touch either of them.
    const Player m = mira, b = bob;
    c.setup();
    EXPECT_EQ(strike(c.other).error, kOut);
    mira = m;
    bob = b;
  }
  // One-sided invitations do not make allies; the same cave allows a duel.
  mira.Relations["bob"] = "invite";
  mira.Cave = bob.Cave = {10.5, 10.5};
  bob.pos = eastAt(mira.pos, 2.8);
  EXPECT_EQ(strike().notice, "Попадание.");
  // A level 1 hit takes 16 from 100.
  EXPECT_EQ(bob.HP, 84);
}

TEST_F(Duel, DamageByLevelAndTower) {
  // The rows follow 14 + 2 * level, less 5 for a sheltered target: level 5 gives 24, or 19 in
  // shelter.
  struct Case {
    int64_t level;
    bool sheltered;
    int64_t damage;
  } cases[] = {{1, false, 16}, {1, true, 11}, {3, false, 20}, {5, false, 24}, {5, true, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level * 10 + c.sheltered);
    mira.Level = c.level;
    bob.HP = 100;
    bob.Buildings.resize(1);
    if (c.sheltered) {
      bob.Buildings.push_back({"tower", offset(bob.Camp, 30, 0)});  // anywhere in the camp
      // Shelter is measured from the camp centre and not from the tower, which stands 30 away.
      bob.pos = offset(bob.Camp, 9.99, 0);
    } else {
      bob.pos = offset(bob.Camp, 10, 0);  // tower or not, 10 away is not sheltered
      bob.Buildings.push_back({"tower", bob.Camp});
    }
    mira.pos = offset(bob.pos, -2, 0);
    // Lets the wait from the previous row's hit run out.
    w.advance(1.2);
    EXPECT_EQ(strike().notice, "Попадание.");
    EXPECT_EQ(bob.HP, 100 - c.damage);
  }
}

TEST_F(Duel, SevenHitsRespawnTheTarget) {
  bob.Stock["coins"] = 10;
  bob.Cave = mira.Cave = {10.5, 10.5};
  // Six hits of 16 take 96 and leave 4, so the seventh ends the duel. The clock also moves after
  // the sixth, which makes the seventh due at once.
  for (int i = 1; i < 7; ++i) {
    EXPECT_EQ(strike().notice, "Попадание.") << i;
    w.advance(1.2);
  }
  EXPECT_EQ(bob.HP, 4);
  EXPECT_EQ(strike().notice, "Соперник отступил в лагерь.");
  EXPECT_EQ(bob.HP, 100);
  EXPECT_EQ(bob.pos, bob.Camp);
  EXPECT_EQ(bob.Cave, Point{});
  // Defeat costs 3 of the 10 coins.
  EXPECT_EQ(bob.Stock["coins"], 7);
}

TEST_F(Duel, CoolDownIsSharedWithDefend) {
  mira.Enemy = orvane::Enemy{mira.pos, 72, w.now};
  EXPECT_EQ(w.act(mira, kind("defend")).notice, "Попадание.");
  // Counted from the defend, 1.1 seconds is too soon for a strike and 1.2 is enough, so the
  // refused try did not restart the wait. Defend is accepted 0.55 after a strike: the mark is
  // shared, but its own wait is shorter.
  w.advance(1.1);
  EXPECT_EQ(strike().error, "Подождите перед новым ударом");
  w.advance(0.1);
  EXPECT_EQ(strike().notice, "Попадание.");
  w.advance(0.55);
  EXPECT_EQ(w.act(mira, kind("defend")).notice, "Попадание.");
}

}  // namespace
}  // namespace orvane::testing
