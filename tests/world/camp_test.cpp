// Founding camps and making and resetting squad members.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <optional>
#include <tuple>
#include <vector>

#include "world/camp.h"

namespace orvane {
namespace {

// drawsFor tests the ground with this seed and SetUp gives the same one to the world; if they
// differed, the sites picked here would not match what campPoint sees.
constexpr int64_t kSeed = 42;

// A server whose random source plays back a fixed list of draws and records each bound asked.
struct CampFixture : ::testing::Test {
  Server server;
  std::deque<int64_t> draws;
  std::vector<int64_t> bounds;

  void SetUp() override {
    server.world.Seed = kSeed;
    server.random = [this](int64_t n) {
      bounds.push_back(n);
      // ADD_FAILURE does not stop the test, so 0 is returned below and the code under test can run
      // to its end.
      if (draws.empty()) ADD_FAILURE() << "more draws than expected";
      int64_t v = draws.empty() ? 0 : draws.front();
      if (!draws.empty()) draws.pop_front();
      return v;
    };
  }

  // The first pair of draws, scanning from `from`, whose site is (or is not) camp ground.
  static std::pair<int64_t, int64_t> drawsFor(bool good, int64_t from = 0) {
    // A draw d stands for the coordinate d + 24.5, so draws 0 to 2451 cover 24.5 to 2475.5. The
    // strides of 7 and 13 keep the scan short; `from` shifts only the first draw, while the second
    // starts at 0 each time.
    for (int64_t a = from; a < 2452; a += 7) {
      for (int64_t b = 0; b < 2452; b += 13) {
        if (campGround(kSeed, a + 24.5, b + 24.5) == good) return {a, b};
      }
    }
    ADD_FAILURE() << "no site found";
    return {0, 0};
  }

  void addCamp(const char* login, Point camp) {
    Player p;
    p.Login = login;
    p.Camp = camp;
    server.world.Players[login] = p;
  }
};

TEST_F(CampFixture, FirstGoodCandidateWins) {
  auto [a, b] = drawsFor(true);
  draws = {a, b};
  EXPECT_EQ(campPoint(server), (Point{a + 24.5, b + 24.5}));
  // Exactly two draws, each below 2452: a good first candidate ends the search.
  EXPECT_EQ(bounds, (std::vector<int64_t>{2452, 2452}));
}

TEST_F(CampFixture, BadGroundIsSkippedAndXIsDrawnFirst) {
  auto [bad1, bad2] = drawsFor(false);
  // A good site whose mirror image is bad ground, so drawing z first would not stop here.
  int64_t a = 0, b = 0;
  // Moving the start by one reaches first draws that the stride of 7 skips. The loop can also run
  // out without a match, which is why the assertion after it repeats the condition.
  for (int64_t from = 0; from < 2452; ++from) {
    std::tie(a, b) = drawsFor(true, from);
    if (!campGround(kSeed, b + 24.5, a + 24.5)) break;
  }
  ASSERT_FALSE(campGround(kSeed, b + 24.5, a + 24.5));
  // If z were drawn first, the second pair would give the mirrored site, which is bad ground, and
  // the search would ask for draws the list does not have.
  draws = {bad1, bad2, a, b};
  EXPECT_EQ(campPoint(server), (Point{a + 24.5, b + 24.5}));
  EXPECT_TRUE(draws.empty());
}

// The other camp differs only in X, by 28, so the distance is exactly the limit. The site is still
// accepted, so only a closer camp blocks.
TEST_F(CampFixture, ACampExactly28AwayDoesNotBlock) {
  auto [a, b] = drawsFor(true);
  addCamp("near", {a + 24.5 + 28, b + 24.5});
  draws = {a, b};
  EXPECT_EQ(campPoint(server), (Point{a + 24.5, b + 24.5}));
}

TEST_F(CampFixture, EightiethCandidateWhenNoneIsGood) {
  auto [a, b] = drawsFor(true);
  // Every candidate lies on the ground around one existing camp, within 28 of it.
  addCamp("old", {a + 24.5, b + 24.5});
  // The offsets form a grid of 20 by 4. The farthest is (19, 3), about 19.2 from the old camp, so
  // each candidate is too close. The last, i = 79, has 79 % 20 = 19 and 79 / 20 = 3, which gives
  // the point expected below.
  for (int i = 0; i < 80; ++i) {
    draws.push_back(a + i % 20);
    draws.push_back(b + i / 20);
  }
  EXPECT_EQ(campPoint(server), (Point{a + 19 + 24.5, b + 3 + 24.5}));
  // 80 candidates at two draws each; after that the search gives up and keeps the last one
  // although it is too close.
  EXPECT_EQ(bounds.size(), 160u);
}

TEST_F(CampFixture, NewPlayerStartsWithFireStockAndTwoWorkers) {
  auto [a, b] = drawsFor(true);
  draws = {a, b};
  Player p = newPlayer(server, "mira", "Mira", "salt:key", true);
  Point c{a + 24.5, b + 24.5};

  // newPlayer only returns the record; putting it into the world is left to the caller.
  EXPECT_TRUE(server.world.Players.empty());
  EXPECT_EQ(p.Login, "mira");
  EXPECT_EQ(p.Display, "Mira");
  EXPECT_EQ(p.Password, "salt:key");
  EXPECT_TRUE(p.Admin);
  EXPECT_FALSE(p.Banned || p.Blocked || p.PVP);
  EXPECT_EQ(p.HP, 100);
  EXPECT_EQ(p.Level, 1);
  EXPECT_EQ(p.pos, c);
  EXPECT_EQ(p.Camp, c);
  EXPECT_EQ(p.Stock, (StockTable{{"wood", 24}, {"stone", 15}, {"food", 12}, {"coins", 6}}));
  ASSERT_EQ(p.Buildings.size(), 1u);
  EXPECT_EQ(p.Buildings[0].Kind, "fire");
  EXPECT_EQ(p.Buildings[0].pos, (Point{c.X + 2, c.Z}));
  ASSERT_EQ(p.Units.size(), 2u);
  EXPECT_EQ(p.Units[0].Name, "Мира");
  EXPECT_EQ(p.Units[1].Name, "Лес");
  for (const Unit& u : p.Units) {
    EXPECT_EQ(u.Role, "worker");
    EXPECT_EQ(u.Job, "idle");
    EXPECT_EQ(u.Task, "rest");
  }
  EXPECT_TRUE(p.Messages.empty());
  EXPECT_TRUE(p.Relations.empty());
  EXPECT_EQ(p.LastRaid + p.LastSeen + p.NextDefense + p.LastRest, 0);
  EXPECT_EQ(p.Cave, Point{});
  EXPECT_FALSE(p.Enemy.has_value());
  EXPECT_EQ(p.moveCredit, 0);
  EXPECT_EQ(p.lastMove, Time{});
}

// The radius grows by 0.41 with index % 3 and the angle by 2.399 radians per index. Index 7 gives
// 7 % 3 = 1, so 1.25 + 0.41 = 1.66.
TEST(Units, HomesOnASpiral) {
  const struct {
    int index;
    double radius;
  } cases[] = {{0, 1.25}, {1, 1.66}, {2, 2.07}, {3, 1.25}, {7, 1.66}, {11, 2.07}};
  Point camp{300, 400};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    Point home = unitHome(c.index, camp.X, camp.Z);
    EXPECT_NEAR(distance(home, camp), c.radius, 1e-9);
    double angle = std::atan2(home.Z - camp.Z, home.X - camp.X);
    // atan2 answers within one turn while index * 2.399 grows past it: for index 11 it is 26.389,
    // four turns and about 1.256. The remainder drops whole turns before comparing.
    EXPECT_NEAR(std::remainder(angle - c.index * 2.399, 2 * M_PI), 0, 1e-9);
  }
  EXPECT_EQ(unitHome(0, camp.X, camp.Z), (Point{301.25, 400}));
}

// The name and the home follow the index, and the starting job follows the role: workers idle,
// guards patrol, soldiers escort.
TEST(Units, MadeForTheirRoleAndPlace) {
  const struct {
    int index;
    const char* role;
    const char* name;
    const char* job;
  } cases[] = {
      {0, "worker", "Мира", "idle"},
      {2, "guard", "Рута", "patrol"},
      {5, "soldier", "Тео", "escort"},
      {11, "worker", "Дан", "idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    Unit u = makeUnit(c.index, c.role, 300, 400);
    EXPECT_EQ(u.Name, c.name);
    EXPECT_EQ(u.Role, c.role);
    EXPECT_EQ(u.Job, c.job);
    EXPECT_EQ(u.Task, "rest");
    EXPECT_EQ(u.HP, 100);
    EXPECT_EQ(u.Next, 0);
    EXPECT_EQ(u.pos, unitHome(c.index, 300, 400));
    EXPECT_EQ(u.Goal, Point{});
    EXPECT_TRUE(u.WorkKey.empty() && u.Cargo.empty());
    EXPECT_EQ(u.Amount, 0);
  }
  // Checked against a plain number as well, since the comparison in the loop relies on unitHome
  // itself. Index 2 has the widest radius.
  EXPECT_NEAR(distance(makeUnit(2, "guard", 300, 400).pos, {300, 400}), 2.07, 1e-9);
}

// The fine is 3 coins but never takes the stock below zero: 10 leaves 7, while 3 and 2 both leave
// 0. A player without a coins entry also ends at 0.
TEST(Respawn, BackToCampWithACoinFine) {
  const struct {
    const char* label;
    std::optional<int64_t> coins;
    int64_t want;
  } cases[] = {
      {"10 coins", 10, 7}, {"3 coins", 3, 0}, {"2 coins", 2, 0}, {"no coins entry", {}, 0},
  };
  // The quarter second shows that lastMove keeps the exact time and is not cut to whole seconds.
  Time now = Time{} + std::chrono::seconds(1700000000) + std::chrono::milliseconds(250);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Player p;
    p.Camp = {500, 600};
    p.pos = {1020, 711};
    p.Cave = {1000.5, 700.5};  // beaten inside a cave
    p.HP = -4;
    // An empty optional leaves the key out of the stock, which is a different start from an entry
    // holding 0.
    if (c.coins) p.Stock["coins"] = *c.coins;
    p.Stock["wood"] = 9;
    p.moveCredit = 3.5;
    p.Enemy = orvane::Enemy{{1, 2}, 72, 0};
    p.Units.push_back(makeUnit(0, "worker", 500, 600));

    respawn(p, now);
    EXPECT_EQ(p.pos, p.Camp);
    EXPECT_EQ(p.Cave, Point{});
    EXPECT_EQ(p.HP, 100);
    // Comparing the whole table also shows that the wood is not touched.
    EXPECT_EQ(p.Stock, (StockTable{{"coins", c.want}, {"wood", 9}}));
    EXPECT_EQ(p.moveCredit, 0);
    EXPECT_EQ(p.lastMove, now);
    EXPECT_TRUE(p.Enemy.has_value());  // the callers deal with the invader
    EXPECT_EQ(p.Units.size(), 1u);
  }
}

}  // namespace
}  // namespace orvane
