#include "world/nearby_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "world/world_file.h"

namespace orvane {
namespace {

// Half the side of the square searched around a query point, for positions and for camps. The scan
// and the index query must use the same two values, or their answers could not be compared.
constexpr double kReach = 55;
constexpr double kCampReach = 65;

// What near() must give: every player within reach on both axes (at its position or camp), in
// the map's order, each with its position and camp.
std::vector<const Player*> mustFind(const PlayerMap& players, Point at) {
  std::vector<const Player*> out;
  // The comparison is strict, so a point exactly 55 away is outside. NaN fails it too, and since
  // infinity minus infinity is NaN, a player at infinity is not found even from there.
  auto within = [&](Point p, double r) {
    return std::fabs(p.X - at.X) < r && std::fabs(p.Z - at.Z) < r;
  };
  for (const auto& [login, p] : players) {
    // One test for both places, so a player matched by position and camp is listed once and a
    // duplicate from the index fails the comparison.
    if (within(p.pos, kReach) || within(p.Camp, kCampReach)) out.push_back(&p);
  }
  return out;
}

// Returns the players the index finds, after comparing each filing with one made afresh from its
// player. A stale filing thus fails the test even when the player rightly belongs in the answer.
std::vector<const Player*> near(NearbyIndex& index, const PlayerMap& players, Point at) {
  std::vector<const NearbyIndex::Filing*> found;
  index.near(players, at, kReach, kCampReach, found);
  std::vector<const Player*> out;
  for (const NearbyIndex::Filing* filed : found) {
    const NearbyIndex::Filing& f = *filed;
    const NearbyIndex::Filing now = NearbyIndex::filingOf(*f.player);
    EXPECT_TRUE(sameBits(f.pos, now.pos) && sameBits(f.camp, now.camp) &&
                sameBits(f.cave, now.cave) && f.lastSeen == now.lastSeen &&
                f.banned == now.banned && f.blocked == now.blocked)
        << f.player->Login << " found as it was filed before";
    out.push_back(f.player);
  }
  return out;
}

void expectFinds(NearbyIndex& index, const PlayerMap& players, Point at) {
  EXPECT_EQ(near(index, players, at), mustFind(players, at)) << "near " << at.X << "," << at.Z;
}

class NearbyIndexTest : public ::testing::Test {
 protected:
  Point anywhere() {
    // Mostly on the ground, some beyond its edges, so that the border cells are tried too.
    std::uniform_real_distribution<double> d(-100, 2600);
    return {d(rng), d(rng)};
  }
  // Offsets of up to 90 on each axis go past both reaches, 55 and 65, so the points fall on either
  // side of the border.
  Point closeTo(Point c) {
    std::uniform_real_distribution<double> d(-90, 90);
    return {c.X + d(rng), c.Z + d(rng)};
  }
  // The fields are filled in before the index hears of the new account. The filing itself waits
  // for the next query.
  Player& add(const std::string& login, Point pos, Point camp) {
    Player& p = players[login];
    p.Login = login;
    p.pos = pos;
    p.Camp = camp;
    index.added();
    return p;
  }

  // The fixed seed repeats the same sequence on each run with the same library, so a failure can
  // be reproduced.
  std::mt19937_64 rng{20261215};
  PlayerMap players;
  NearbyIndex index;
};

TEST_F(NearbyIndexTest, RandomWorldsAsTheyChange) {
  // A crowd around one point and players spread over the map; then rounds of new accounts,
  // moves and removals, each followed by queries in and around the crowd.
  const Point centre{1200.5, 800.25};
  for (int n = 0; n < 400; ++n) {
    const bool crowd = n % 2 == 0;
    const Point camp = crowd ? closeTo(centre) : anywhere();
    add("p" + std::to_string(n), crowd ? closeTo(camp) : camp, camp);
  }
  // Numbering goes on across rounds, so a new account never takes over an existing entry.
  int next = 400;
  for (int round = 0; round < 30; ++round) {
    for (int m = 0; m < 5; ++m) {
      const Point camp = closeTo(centre);
      add("q" + std::to_string(next++), camp, camp);
    }
    expectFinds(index, players, centre);  // files the new accounts
    std::uniform_int_distribution<int> pick(0, static_cast<int>(players.size()) - 1);
    for (int m = 0; m < 40; ++m) {
      auto it = std::next(players.begin(), pick(rng));
      Player& p = it->second;
      // Of the 40 changes, four move a camp (m = 9, 19, 29, 39), twelve send a player anywhere on
      // the map and 24 are steps of up to 90 per axis.
      if (m % 10 == 9) {
        p.Camp = closeTo(centre);  // a camp moved
      } else {
        p.pos = m % 3 == 0 ? anywhere() : closeTo(p.pos);
      }
      index.refile(p);
    }
    for (int m = 0; m < 5; ++m) {
      auto it = std::next(players.begin(), pick(rng));
      index.forget(it->second);
      players.erase(it);
    }
    std::string stray;
    ASSERT_TRUE(index.matches(players, stray)) << stray;
    for (int q = 0; q < 20; ++q) expectFinds(index, players, q % 2 ? closeTo(centre) : anywhere());
  }
}

// A visit that stops wanting the wide reach after `wide` players, in the middle of a word of
// marks or at its end, gets the first ones near() lists and then, in the same order, only those
// of the rest within the narrow reach.
TEST_F(NearbyIndexTest, AVisitNarrowsWhereItsVisitorAsks) {
  constexpr double kNarrow = 38;
  const Point centre{1200.5, 800.25};
  for (int n = 0; n < 600; ++n) {
    const Point camp = n % 4 == 0 ? anywhere() : closeTo(centre);
    add("p" + std::to_string(1000 + n), n % 3 == 0 ? camp : closeTo(camp), camp);
  }
  const std::vector<const Player*> all = mustFind(players, centre);
  ASSERT_GT(all.size(), 130u);
  for (size_t wide : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, all.size()}) {
    std::vector<const Player*> want(all.begin(), all.begin() + static_cast<long>(wide));
    for (size_t i = wide; i < all.size(); ++i) {
      const Point p = all[i]->pos;
      if (std::fabs(p.X - centre.X) < kNarrow && std::fabs(p.Z - centre.Z) < kNarrow) {
        want.push_back(all[i]);
      }
    }
    std::vector<const Player*> got;
    index.visitNear(players, centre, kReach, kCampReach, kNarrow,
                    [&](const NearbyIndex::Filing& f) {
                      got.push_back(f.player);
                      return got.size() < wide;
                    });
    EXPECT_EQ(got, want) << "wide for " << wide;
    // The marks are all clear again: a plain query after it finds what it must.
    expectFinds(index, players, centre);
  }
}

TEST_F(NearbyIndexTest, EdgesAndOddPoints) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // From (2560, 2560), "b" is found by its camp, 60.1 away, and "c" by its position, 40 away. "b"
  // also stands far off the map and must be found there, from (-4990, 10). "d" has no usable place
  // and is never found.
  add("a", {0, 0}, {0, 0});
  add("b", {-5000, 10}, {2499.9, 2499.9});
  add("c", {2600, 2600}, {-1, -1});
  add("d", {inf, -inf}, {nan, nan});
  add("e", {63.99, 64.01}, {31.99, 32});
  // The last three points are near nobody. They check that infinite, NaN and huge coordinates give
  // an empty answer.
  const Point queries[] = {{0, 0},       {-40, -40},   {2560, 2560}, {2499, 2499},
                           {63.99, 64},  {-4990, 10},  {inf, 0},     {nan, nan},
                           {1e300, -1e300}};
  for (Point at : queries) expectFinds(index, players, at);
}

TEST_F(NearbyIndexTest, MovesAndRemovalsAreFollowed) {
  // This reference is used while "b" is added and erased, so the map must keep its entries in
  // place.
  Player& a = add("a", {100, 100}, {100, 100});
  add("b", {500, 500}, {500, 500});
  expectFinds(index, players, {100, 100});
  std::string stray;
  a.pos = {480, 500};
  // The position was written without refile(), and matches() must notice and give the login.
  EXPECT_FALSE(index.matches(players, stray));
  EXPECT_EQ(stray, "a");
  index.refile(a);
  EXPECT_TRUE(index.matches(players, stray));
  expectFinds(index, players, {500, 500});

  // The index is told while the entry still exists, because its filings point at the players in
  // the map.
  index.forget(players.at("b"));
  players.erase("b");
  EXPECT_TRUE(index.matches(players, stray));
  // "a" now stands 20 from the query point, so it is found by position although its camp is still
  // at (100, 100).
  EXPECT_EQ(near(index, players, {500, 500}), (std::vector<const Player*>{&a}));

  // A step that stays within the cell is a move all the same, and what the sight checks read
  // besides the places must be filed too.
  const std::vector<void (*)(Player&)> changes = {
      [](Player& p) { p.pos.X += 0.5; },        [](Player& p) { p.Cave = {40, 40}; },
      [](Player& p) { p.LastSeen += 1; },        [](Player& p) { p.Banned = !p.Banned; },
      [](Player& p) { p.Blocked = !p.Blocked; },
  };
  for (size_t n = 0; n < changes.size(); ++n) {
    // The changes pile up on the same player, and each refile() brings the filing up to date
    // before the next one, so a mismatch comes from the current change alone.
    changes[n](a);
    EXPECT_FALSE(index.matches(players, stray)) << "change " << n;
    index.refile(a);
    EXPECT_TRUE(index.matches(players, stray)) << "change " << n;
    expectFinds(index, players, {500, 500});
  }
}

// The players go straight into the map without added(), so the index has to discover by itself
// that it has not filed them.
TEST_F(NearbyIndexTest, AWorldFilledWithoutTheIndexIsFiledAtTheFirstQuery) {
  for (int n = 0; n < 50; ++n) {
    Player& p = players["p" + std::to_string(n)];
    p.pos = p.Camp = closeTo({300, 300});
  }
  expectFinds(index, players, {300, 300});
  std::string stray;
  EXPECT_TRUE(index.matches(players, stray));
}

}  // namespace
}  // namespace orvane
