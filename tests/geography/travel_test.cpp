// Travel and placement: straight-line walking, the searches along z, caves named by a point,
// resources, frontier posts and the walking step with its detours.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "geography/terrain.h"

namespace orvane {
namespace {

constexpr int64_t kSeed = 0;
// An x off every bridge of seed 0 (bridges are centred on multiples of 36).
constexpr double kOffBridge = 400;
// z within 5 of the world's edge is always dry: river 0 never comes closer than 17 to z = 0.
constexpr double kDryZ = 0.5;

double centreLine(int64_t k) { return riverAt(k, kSeed, kOffBridge); }

TEST(CanTravel, SamplesEvery048Units) {
  ASSERT_FALSE(bridge(kSeed, kOffBridge));
  double river = centreLine(2);
  const struct {
    const char* label;
    Point from, to, cave;
    bool want;
  } cases[] = {
      {"to itself on dry ground", {100, kDryZ}, {100, kDryZ}, {}, true},
      {"to itself in water", {kOffBridge, river}, {kOffBridge, river}, {}, false},
      {"destination in water", {kOffBridge, river - 4}, {kOffBridge, river - 1}, {}, false},
      {"out of the river onto the bank", {kOffBridge, river + 2.6}, {kOffBridge, river + 2.9}, {},
       true},
      {"straight across the river", {kOffBridge, river - 4}, {kOffBridge, river + 4}, {}, false},
      {"across the river on a bridge", {396, riverAt(2, kSeed, 396) - 4},
       {396, riverAt(2, kSeed, 396) + 4}, {}, true},
      // From outside the world: 0.3 tests only the end; 0.5 also tests a sample at -0.05.
      {"0.3 long tests only its end", {-0.2, kDryZ}, {0.1, kDryZ}, {}, true},
      {"0.5 long tests its midpoint", {-0.3, kDryZ}, {0.2, kDryZ}, {}, false},
      {"start far off the world", {-1e300, kDryZ}, {0.2, kDryZ}, {}, false},
      {"NaN start", {NAN, kDryZ}, {0.2, kDryZ}, {}, false},
      {"down the cave's entrance passage", {1000, 700}, {1000, 708.9}, {1000, 700}, true},
      {"into the cave wall", {1000, 702}, {1004, 702}, {1000, 700}, false},
      // Both ends are floor, but the way cuts through the rock east of the entrance passage.
      {"through the cave wall", {1001.5, 701}, {1008.4, 719}, {1000, 700}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(canTravel(kSeed, c.from.X, c.from.Z, c.to.X, c.to.Z, c.cave.X, c.cave.Z), c.want);
  }
}

TEST(CanTravel, ALongWalkAlongTheBankPasses) {
  double z = centreLine(1) - 20;  // 20 south of the mean line: meanders stay within 13
  EXPECT_TRUE(canTravel(kSeed, 10, z, 2400, z, 0, 0));
}

TEST(LeaveWater, NearestDryGroundAlongZ) {
  double c = centreLine(4);
  const struct {
    const char* label;
    double z, want;
  } cases[] = {
      // Dry from 2.8 off the centre line: whole-unit steps reach it after 3 or 4 units.
      {"nearer in +z", c + 0.5, c + 0.5 + 3},
      {"nearer in -z", c - 0.5, c - 0.5 - 3},
      {"2 in -z beats 4 in +z", c - 1, c - 1 - 2},
      {"a tie goes to +z", c, c + 3},
      {"dry ground stays", c - 10, c - 10},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.label);
    EXPECT_EQ(leaveWater(kSeed, kOffBridge, cs.z), (Point{kOffBridge, cs.want}));
  }
}

TEST(LeaveWater, NothingWithin16OfOutsideTheWorld) {
  EXPECT_EQ(leaveWater(kSeed, -5, kDryZ), (Point{-5, kDryZ}));
}

TEST(DryPoint, KeepsTheGapAndStaysInTheWorld) {
  double c = centreLine(6);
  double gapAtEdge = riverGap(kSeed, kOffBridge, 0);
  const struct {
    const char* label;
    double x, z, gap;
    Point want;
  } cases[] = {
      {"far enough already", kOffBridge, c + 5, 4, {kOffBridge, c + 5}},
      {"moves 4 in +z", kOffBridge, c + 0.5, 4, {kOffBridge, c + 4.5}},
      {"moves 4 in -z", kOffBridge, c - 0.5, 4, {kOffBridge, c - 4.5}},
      {"a bridge does not count", 396, riverAt(6, kSeed, 396) + 0.5, 4,
       {396, riverAt(6, kSeed, 396) + 4.5}},
      {"own point is not checked for validity", -30, riverAt(6, kSeed, -30) + 5, 4,
       {-30, riverAt(6, kSeed, -30) + 5}},
      // Only z = -0.3 would keep the gap, and it lies outside the world.
      {"never steps off the world", kOffBridge, 0.7, gapAtEdge + 0.3, {kOffBridge, 0.7}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.label);
    Point got = dryPoint(kSeed, cs.x, cs.z, cs.gap);
    EXPECT_DOUBLE_EQ(got.X, cs.want.X);
    EXPECT_DOUBLE_EQ(got.Z, cs.want.Z);
  }
}

TEST(FindCave, Within012OfARealEntrance) {
  int64_t seed = 12345;
  Point e = caveAt(3, 4, seed);
  ASSERT_TRUE(validPoint(e));
  Point near{e.X + 0.1, e.Z};
  Point diagonal{e.X - 0.07, e.Z + 0.07};
  Point edge{e.X + 0.12, e.Z};
  ASSERT_GE(distance(e, edge), 0.12);
  const struct {
    const char* label;
    Point at;
    bool found;
  } cases[] = {
      {"at the entrance", e, true},
      {"0.1 away", near, true},
      {"0.099 diagonally", diagonal, true},
      {"0.12 away", edge, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CaveHit hit = findCave(seed, c.at.X, c.at.Z);
    EXPECT_EQ(hit.found, c.found);
    EXPECT_EQ(hit.mouth, c.found ? e : Point{});
  }
}

TEST(FindCave, CavesOfCellsOutsideTheWorldDoNotExist) {
  int64_t seed = 12345;
  Point outside = caveAt(-1, 2, seed);
  ASSERT_FALSE(validPoint(outside));
  EXPECT_FALSE(findCave(seed, outside.X, outside.Z).found);
}

TEST(FindCave, ExtremeSeedsAndPointsAreHandled) {
  // Seeds from a world file may be anything; stream offsets wrap around instead of overflowing.
  for (int64_t seed : {INT64_MAX, INT64_MIN}) {
    Point e = caveAt(5, 5, seed);
    EXPECT_TRUE(findCave(seed, e.X, e.Z).found);
    auto wrapped = static_cast<int64_t>(static_cast<uint64_t>(seed) + 7);
    bool odd = hash(static_cast<int64_t>(e.X), static_cast<int64_t>(e.Z), wrapped) % 2 != 0;
    EXPECT_EQ(oreAt(7, seed, e.X, e.Z).kind, odd ? "iron" : "copper");
    EXPECT_TRUE(validPoint(frontier(3, 3, seed)));
  }
  EXPECT_FALSE(findCave(1, 1e300, -1e300).found);
  EXPECT_FALSE(findCave(1, NAN, 10).found);
}

TEST(Resources, KindsAndPoints) {
  Resource r = resource(0, 0, 0);
  EXPECT_EQ(r.kind, "cache");  // hash 0 is divisible by 29
  EXPECT_EQ(r.at, (Point{1.5, 1.5}));

  int counts[4] = {};
  for (int64_t i = -3; i < 200; ++i) {
    for (int64_t j = 0; j < 50; ++j) {
      Resource res = resource(i, j, 99);
      double fx = res.at.X - 5.0 * i;
      double fz = res.at.Z - 5.0 * j;
      ASSERT_TRUE(fx == 1.5 || fx == 2.5 || fx == 3.5) << i << "," << j;
      ASSERT_TRUE(fz == 1.5 || fz == 2.5 || fz == 3.5) << i << "," << j;
      int64_t h = hash(i, j, 99);
      if (h % 29 == 0) {
        ASSERT_EQ(res.kind, "cache");
        ++counts[3];
      } else {
        const char* byBits[] = {"wood", "wood", "stone", "food"};
        ASSERT_EQ(res.kind, byBits[h & 3]);
        counts[res.kind == "wood" ? 0 : res.kind == "stone" ? 1 : 2]++;
      }
    }
  }
  for (int n : counts) EXPECT_GT(n, 0);
  EXPECT_GT(counts[0], counts[1]);  // wood is twice as common
}

TEST(Resources, Keys) {
  char buf[48];
  const struct {
    int64_t i, j;
    std::string want;
  } cases[] = {
      {-1, 12, "-1:12"},
      {0, 0, "0:0"},
      {499, 7, "499:7"},
      {INT64_MIN, INT64_MAX, "-9223372036854775808:9223372036854775807"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resourceKey(c.i, c.j), c.want);
    EXPECT_EQ(std::string(buf, resourceKeyInto(buf, c.i, c.j)), c.want);
  }
}

TEST(Frontier, PostsKeepAwayFromRivers) {
  int64_t seed = 4711;
  int moved = 0;
  for (int64_t i = 0; i < 78; i += 7) {
    for (int64_t j = 0; j < 78; ++j) {
      Point post = frontier(i, j, seed);
      SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
      int64_t h = hash(i, j, seed + 223);
      EXPECT_EQ(post.X, 32.0 * i + static_cast<double>((h >> 5) % 13) + 9.5);
      double rawZ = 32.0 * j + static_cast<double>((h >> 9) % 13) + 9.5;
      EXPECT_GE(riverGap(seed, post.X, post.Z), 4);
      EXPECT_EQ(post.Z - std::floor(post.Z), 0.5);
      if (post.Z != rawZ) {
        ++moved;
        EXPECT_LT(riverGap(seed, post.X, rawZ), 4);
        EXPECT_LE(std::fabs(post.Z - rawZ), 25);
      }
    }
  }
  EXPECT_GT(moved, 0);
}

// The world's lower edge (z = 0) is a wall that is easy to place: near it the ground is always
// dry, so which detour wins depends only on how far each candidate reaches in -z.
TEST(StepToward, StraightThenTurnsInOrder) {
  const struct {
    const char* label;
    Point from, goal;
    double speed, seconds;
    Point want;
  } cases[] = {
      {"goal 0.05 away: arrived", {100, 10}, {100.05, 10}, 1, 0.5, {100, 10}},
      {"goal 0.5 away, step 2: lands on it", {100.25, 10}, {100.75, 10}, 4, 0.5, {100.75, 10}},
      {"3-4-5 step lands on the goal", {100, 10}, {100.3, 10.4}, 8, 0.25, {100.3, 10.4}},
      {"step shorter than the way", {100, 10}, {100, 20}, 2, 0.75, {100, 11.5}},
      // Heading -z from z = 0.5 with a 0.6 step: straight ends at -0.1, both 0.67 turns stay in;
      // +0.67 is tried first and turns toward +x.
      {"+0.67 before -0.67",
       {100, 0.5},
       {100, -10},
       0.6,
       1,
       {100 + std::sin(0.67) * 0.6, 0.5 - std::cos(0.67) * 0.6}},
      // With a 1.0 step only the 1.22 turns stay inside.
      {"+1.22 when 0.67 fails",
       {100, 0.5},
       {100, -10},
       1,
       1,
       {100 + std::sin(1.22), 0.5 - std::cos(1.22)}},
      {"-0.67 when +0.67 is off the world",
       {2499.9, 0.5},
       {2499.9, -10},
       0.6,
       1,
       {2499.9 - std::sin(0.67) * 0.6, 0.5 - std::cos(0.67) * 0.6}},
      {"every turn blocked: waits", {100, 0}, {100, -10}, 1, 1, {100, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Point got = stepToward(kSeed, c.from.X, c.from.Z, c.goal.X, c.goal.Z, c.speed, c.seconds);
    EXPECT_NEAR(got.X, c.want.X, 1e-12);
    EXPECT_NEAR(got.Z, c.want.Z, 1e-12);
  }
  // The exact landing is bit for bit, not just near.
  EXPECT_EQ(stepToward(kSeed, 100.25, 10, 100.75, 10, 4, 0.5), (Point{100.75, 10}));
}

}  // namespace
}  // namespace orvane
