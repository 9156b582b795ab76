#include <gtest/gtest.h>

#include <optional>

#include "expedition/expedition.h"
#include "geography/terrain.h"
#include "world/world_file.h"

namespace orvane {
namespace {

// A camp of an old world file that must move, with the players' spots around the new camp all
// on dry ground, so that only the camp move itself changes them.
struct OldCamp {
  int64_t seed = 0;
  Point old, moved;
  double dz = 0;
};

std::optional<OldCamp> findOldCamp() {
  for (int64_t seed = 1; seed < 40; ++seed) {
    for (double x = 200.5; x < 2300; x += 53) {
      for (double z = 100.5; z < 2400; z += 1) {
        if (riverGap(seed, x, z) >= 9) continue;
        Point moved = dryPoint(seed, x, z, 9);
        double dz = moved.Z - z;
        if (dz == 0) continue;
        // The spot 27 units away before and after its move, and the one 30 units away.
        if (!walkable(seed, moved.X - 27, moved.Z + dz, 0, 0)) continue;
        if (!walkable(seed, moved.X + 30, moved.Z, 0, 0)) continue;
        return OldCamp{seed, {x, z}, moved, dz};
      }
    }
  }
  return std::nullopt;
}

// A surface point in water that leaveWater would move.
std::optional<std::pair<int64_t, Point>> findWater() {
  for (int64_t seed = 1; seed < 40; ++seed) {
    for (double x = 200.5; x < 2300; x += 53) {
      for (double z = 100.5; z < 2400; z += 1) {
        if (!validPoint(x, z) || walkable(seed, x, z, 0, 0)) continue;
        if (leaveWater(seed, x, z) != Point{x, z}) return std::make_pair(seed, Point{x, z});
      }
    }
  }
  return std::nullopt;
}

Unit oldUnit(const char* name) {
  Unit u;
  u.Name = name;
  u.Job = "gather";
  u.Next = 11;
  u.Task = "going";
  u.HP = 3;
  u.pos = {1, 1};
  u.Goal = {5, 6};
  u.WorkKey = "1:1";
  u.Cargo = "wood";
  u.Amount = 4;
  return u;
}

TEST(NormalizeTest, FreshWorldPassesUnchanged) {
  World w;
  w.Seed = 5;
  std::string before, after;
  ASSERT_TRUE(encodeWorld(w, before));
  normalize(w);
  ASSERT_TRUE(encodeWorld(w, after));
  EXPECT_EQ(after, before);
}

TEST(NormalizeTest, OldFormatCampMovesWithItsBuildingsAndNearbyPlayer) {
  auto found = findOldCamp();
  ASSERT_TRUE(found.has_value());
  const OldCamp c = *found;

  World w;
  w.Seed = c.seed;
  Player near;
  near.Camp = c.old;
  near.pos = {c.moved.X - 27, c.moved.Z};  // 27 from the new camp: moves along
  near.Buildings = {{"tent", c.old}, {"fire", {c.old.X + 3, c.old.Z - 2}}};
  near.Units = {oldUnit("a"), oldUnit("b")};
  near.Units[1].Role = "soldier";  // only the first unit decides, every empty role is repaired
  Player far = near;
  far.pos = {c.moved.X + 30, c.moved.Z};  // 30 away: stays
  Player noUnits = near;
  noUnits.Units.clear();
  w.Players = {{"near", near}, {"far", far}, {"none", noUnits}};

  normalize(w);

  const Player& n = w.Players.at("near");
  EXPECT_EQ(n.Camp, c.moved);
  EXPECT_EQ(n.Buildings[0].pos, (Point{c.old.X, c.old.Z + c.dz}));
  EXPECT_EQ(n.Buildings[1].pos, (Point{c.old.X + 3, c.old.Z - 2 + c.dz}));
  EXPECT_EQ(n.pos, (Point{c.moved.X - 27, c.moved.Z + c.dz}));

  const Unit& u = n.Units[0];
  EXPECT_EQ(u.Role, "worker");
  EXPECT_EQ(u.Task, "rest");
  EXPECT_EQ(u.HP, 100);
  EXPECT_EQ(u.pos, c.moved);
  EXPECT_EQ(u.Name, "a");
  EXPECT_EQ(u.Job, "gather");
  EXPECT_EQ(u.Next, 11);
  EXPECT_EQ(u.Goal, (Point{5, 6}));
  EXPECT_EQ(u.WorkKey, "1:1");
  EXPECT_EQ(u.Cargo, "wood");
  EXPECT_EQ(u.Amount, 4);
  EXPECT_EQ(n.Units[1].Role, "soldier");
  EXPECT_EQ(n.Units[1].HP, 3);

  const Player& f = w.Players.at("far");
  EXPECT_EQ(f.Camp, c.moved);
  EXPECT_EQ(f.pos, (Point{c.moved.X + 30, c.moved.Z}));

  const Player& none = w.Players.at("none");
  EXPECT_EQ(none.Camp, c.old);
  EXPECT_EQ(none.Buildings[0].pos, c.old);

  // A second run finds no empty role and moves nothing.
  World again = w;
  normalize(again);
  std::string a, b;
  ASSERT_TRUE(encodeWorld(w, a));
  ASSERT_TRUE(encodeWorld(again, b));
  EXPECT_EQ(a, b);
}

TEST(NormalizeTest, PlayersLeaveWaterOnlyOnTheSurface) {
  auto found = findWater();
  ASSERT_TRUE(found.has_value());
  const auto [seed, wet] = *found;

  World w;
  w.Seed = seed;
  Player surface;
  surface.pos = wet;
  Player cave = surface;
  cave.Cave = {640.5, 128.5};
  w.Players = {{"s", surface}, {"c", cave}};

  normalize(w);

  EXPECT_EQ(w.Players.at("s").pos, leaveWater(seed, wet.X, wet.Z));
  EXPECT_NE(w.Players.at("s").pos, wet);
  EXPECT_EQ(w.Players.at("c").pos, wet);
}

}  // namespace
}  // namespace orvane
