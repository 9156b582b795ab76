/*
 * Checks the two actions a player takes in a raid: alert brings an invader when a tower is near,
 * and defend strikes an invader within reach. The tests place player, tower, invader and
 * NextDefense by hand, run an action by name and compare its notice or error with the state left
 * behind. A win moves NextDefense 90 s ahead, which in turn holds back the next alert.
 */
#include <gtest/gtest.h>

#include "../actions/action_fixture.h"
#include "expedition/expedition.h"

namespace orvane::testing {
namespace {

class Defence : public ::testing::Test {
 protected:
  // Members are initialised in this order, so w and camp must stay above p, whose initialiser uses
  // both.
  ActionWorld w;
  Point camp = dryCamp(kSeed);
  Player& p = w.addPlayer("mira", camp);

  void invaderAt(Point at, int64_t hp = 72) { p.Enemy = orvane::Enemy{at, hp, w.now + 2}; }
  Outcome run(const char* k) {
    return w.actChecked(p, kind(k));
  }
};

TEST_F(Defence, AlertNeedsATowerWithinReach) {
  p.Buildings.push_back({"tower", offset(camp, 3.81, 0)});
  p.pos = camp;
  EXPECT_EQ(run("alert").error, "Подойдите к вышке");
  EXPECT_FALSE(p.Enemy);
  p.Buildings.back().pos = eastAt(camp, 3.8);
  EXPECT_EQ(run("alert").notice, "Вышка засекла лазутчика. Готовьтесь защищать лагерь.");
  ASSERT_TRUE(p.Enemy);
  EXPECT_EQ(p.Enemy->HP, 72);
  EXPECT_EQ(p.Enemy->Next, w.now + 2);
}

TEST_F(Defence, AlertWaitsForTheLastRaid) {
  p.Buildings.push_back({"tower", {camp.X, camp.Z + 3}});
  p.pos = camp;
  struct Case {
    const char* label;
    bool enemy;
    int64_t nextDefense;  // relative to now
    const char* error;
  } cases[] = {
      {"invader present", true, 0, "Охрана уже на посту, тревога скоро станет доступна"},
      {"89 s after a win", false, 1, "Охрана уже на посту, тревога скоро станет доступна"},
      {"90 s after a win", false, 0, ""},
  };
  // With NextDefense 90 s after a win, 1 s is left at 89 s and alert is refused; at 0 s it is
  // allowed. That last case leaves an invader standing for the check after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    p.Enemy.reset();
    if (c.enemy) invaderAt(offset(camp, 0, 13));
    p.NextDefense = w.now + c.nextDefense;
    EXPECT_EQ(run("alert").error, c.error);
  }
  // The tower test comes first, even with an invader present.
  p.pos = offset(camp, 20, 0);
  EXPECT_EQ(run("alert").error, "Подойдите к вышке");
}

TEST_F(Defence, FourthHitBeatsAFreshInvader) {
  invaderAt(eastAt(camp, 2.8));
  p.Stock["coins"] = 0;
  const char* notices[] = {"Попадание.", "Попадание.", "Попадание.",
                           "Лагерь защищён. Отряд получил три монеты."};
  const int64_t hp[] = {51, 30, 9};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run("defend").notice, notices[i]);
    if (i < 3) {
      EXPECT_EQ(p.Enemy->HP, hp[i]);
    }
    w.advance(0.55);
  }
  EXPECT_FALSE(p.Enemy);
  EXPECT_EQ(p.NextDefense, w.now + 90);
  EXPECT_EQ(p.Stock["coins"], 3);
}

TEST_F(Defence, DefendRefusals) {
  invaderAt(offset(camp, 0, 2.81));
  EXPECT_EQ(run("defend").error, "Подойдите к лазутчику");
  p.Enemy.reset();
  EXPECT_EQ(run("defend").error, "Подойдите к лазутчику");
  invaderAt(camp);
  // The invader is within reach now, so the cave alone causes this refusal.
  p.Cave = findCaveMouth(kSeed);
  EXPECT_EQ(run("defend").error, "Подойдите к лазутчику");
}

TEST_F(Defence, DefendCoolDownIsNotRestartedByARefusal) {
  invaderAt(camp);
  EXPECT_EQ(run("defend").notice, "Попадание.");
  w.advance(0.5);
  EXPECT_EQ(run("defend").error, "Дождитесь следующего удара");
  // Had the refusal at 0.5 s restarted the wait, this blow at 0.55 s would fail too.
  w.advance(0.05);
  EXPECT_EQ(run("defend").notice, "Попадание.");
  EXPECT_EQ(p.Enemy->HP, 30);
}

TEST_F(Defence, WinWithAFullStoreAddsNoCoins) {
  // One blow takes 21, so landing exactly on zero already wins. Three coins would exceed the
  // capacity by one, so none are added.
  invaderAt(camp, 21);
  p.Stock["coins"] = capacity(p) - 2;
  EXPECT_EQ(run("defend").notice, "Лагерь защищён. Отряд получил три монеты.");
  EXPECT_FALSE(p.Enemy);
  EXPECT_EQ(p.NextDefense, w.now + 90);
  EXPECT_EQ(p.Stock["coins"], capacity(p) - 2);
}

}  // namespace
}  // namespace orvane::testing
