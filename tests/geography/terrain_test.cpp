// The terrain fields are a contract with the clients: these tests pin the worked values and the
// exact boundaries (strict or not) of every threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "geography/terrain.h"

namespace orvane {
namespace {

// The mixer done again in 32-bit unsigned arithmetic, which keeps the same low 31 bits as the
// 64-bit wrap-around; an independent check for negative and large inputs.
int64_t hash32(int64_t a, int64_t b, int64_t s) {
  uint32_t h = (static_cast<uint32_t>(a) * 374761393u + static_cast<uint32_t>(b) * 668265263u +
                static_cast<uint32_t>(s) * 69069u) &
               0x7fffffffu;
  h = (((h >> 13) ^ h) * 1274126177u) & 0x7fffffffu;
  return h ^ (h >> 16);
}

TEST(Hash, WorkedValuesAndWrapAround) {
  EXPECT_EQ(hash(0, 0, 0), 0);
  EXPECT_EQ(hash(1, 2, 3), 420137543);
  const struct {
    int64_t a, b, s;
  } cases[] = {
      {-1, -1, -1},          {-5, 7, -1000000000},  {INT64_MAX, INT64_MIN, 647},
      {123456789, 987, 223}, {39, 48, 1000000647},  {-3, 0, INT64_MIN + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b) + "," + std::to_string(c.s));
    int64_t h = hash(c.a, c.b, c.s);
    EXPECT_EQ(h, hash32(c.a, c.b, c.s));
    EXPECT_GE(h, 0);
    EXPECT_LT(h, int64_t{1} << 31);
  }
}

TEST(Bridge, CentresFollowTheSeed) {
  const struct {
    int64_t seed;
    double centres[2];
  } cases[] = {
      {0, {0, 36}}, {23, {0, 72}}, {5, {31, 67}}, {-5, {5, 41}}, {46, {0, 36}},
  };
  for (const auto& c : cases) {
    for (double centre : c.centres) {
      SCOPED_TRACE("seed " + std::to_string(c.seed) + " centre " + std::to_string(centre));
      EXPECT_TRUE(bridge(c.seed, centre));
      EXPECT_TRUE(bridge(c.seed, centre + 1.44));
      EXPECT_TRUE(bridge(c.seed, centre - 1.44));
      EXPECT_FALSE(bridge(c.seed, centre + 1.46));
      EXPECT_FALSE(bridge(c.seed, centre - 1.46));
      EXPECT_FALSE(bridge(c.seed, centre + 18));
    }
  }
}

TEST(Rivers, CentreLineIsWaterExceptOnBridges) {
  const int64_t seeds[] = {0, 7, 999999999, -12345};
  for (int64_t seed : seeds) {
    for (int64_t k : {0, 5, 21}) {  // river 22 may run off the world
      SCOPED_TRACE("seed " + std::to_string(seed) + " river " + std::to_string(k));
      // Off every bridge: the middle between two centres.
      double x = 18 - static_cast<double>(seed % 23) + 36 * 10;
      ASSERT_FALSE(bridge(seed, x));
      double z = riverAt(k, seed, x);
      EXPECT_NEAR(z, 30 + 112.0 * k, 13.0);
      EXPECT_EQ(riverGap(seed, x, z), 0);
      EXPECT_FALSE(walkable(seed, x, z, 0, 0));
      EXPECT_FALSE(walkable(seed, x, z + 2.79, 0, 0));
      EXPECT_TRUE(walkable(seed, x, z + 2.81, 0, 0));
      EXPECT_TRUE(walkable(seed, x, z - 2.81, 0, 0));
      // The same water is crossable on the bridge.
      double onBridge = x + 18;
      ASSERT_TRUE(bridge(seed, onBridge));
      EXPECT_TRUE(walkable(seed, onBridge, riverAt(k, seed, onBridge), 0, 0));
    }
  }
}

// Away from the water walkable() skips the river's sines; across every band where a river may
// run, and just beyond it, it must still answer as the rule does.
TEST(Rivers, WalkableAnswersTheRuleOnEitherSideOfEveryBand) {
  for (int64_t seed : {int64_t{0}, int64_t{424242}, int64_t{-12345}}) {
    for (int64_t k : {0, 7, 21}) {
      const double mean = 30 + 112.0 * static_cast<double>(k);
      for (double x = 0.3; x < 2500; x += 37.1) {
        for (double dz = -18; dz <= 18; dz += 0.0125) {
          const double z = mean + dz;
          const bool rule = riverGap(seed, x, z) >= 2.8 || bridge(seed, x);
          ASSERT_EQ(walkable(seed, x, z, 0, 0), rule)
              << "seed " << seed << " at " << x << "," << z;
        }
      }
    }
  }
}

TEST(Rivers, GapLooksOnlyAtTheNearestMeanLine) {
  // Halfway between two mean lines the higher river is chosen.
  int64_t seed = 3;
  double x = 500;
  double z = 30 + 112 * 4.5;
  EXPECT_DOUBLE_EQ(riverGap(seed, x, z), std::fabs(z - riverAt(5, seed, x)));
  EXPECT_DOUBLE_EQ(riverGap(seed, x, z - 0.01), std::fabs(z - 0.01 - riverAt(4, seed, x)));
}

TEST(Walkable, EdgesOfTheWorld) {
  int64_t seed = 0;
  double dryZ = 5;  // river 0 never comes closer than 17 units to z = 0
  const struct {
    const char* label;
    double x, z;
    Point cave;
    bool want;
  } cases[] = {
      {"x = 0 is on the ground", 0, dryZ, {}, true},
      {"x = 2500 is off", 2500, dryZ, {}, false},
      {"z = 2500 is off", 100, 2500, {}, false},
      {"negative x is off", -0.001, dryZ, {}, false},
      {"NaN is off", NAN, dryZ, {}, false},
      {"cave floor outside the world is off", 1.0, -0.5, {1.0, -1.0}, false},
      {"cave (0,0) is the surface even at the corner", 0.2, 0.2, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(walkable(seed, c.x, c.z, c.cave.X, c.cave.Z), c.want);
  }
}

TEST(Walkable, UndergroundOnlyTheFloorPlanCounts) {
  int64_t seed = 0;
  double x = 400;  // off the bridges of seed 0
  ASSERT_FALSE(bridge(seed, x));
  double wet = riverAt(3, seed, x);
  // A cave whose plan covers a point of river water: the river does not matter underground.
  Point cave{x, wet - 2};
  EXPECT_FALSE(walkable(seed, x, wet, 0, 0));
  EXPECT_TRUE(walkable(seed, x, wet, cave.X, cave.Z));
  // Dry surface ground beside the cave plan is not floor.
  EXPECT_FALSE(walkable(seed, x + 30, wet - 2, cave.X, cave.Z));
}

TEST(CaveFloor, ShapesAndStrictBorders) {
  const struct {
    const char* label;
    double dx, dz;
    bool want;
  } cases[] = {
      {"entrance point", 0, 0, true},
      {"just before the entrance", 0, -0.01, false},
      {"entrance passage side wall (strict)", 1.75, 4, false},
      {"entrance passage inside", 1.74, 4, true},
      {"first hall edge", 5.19, 10, true},
      {"beside the first hall", 5.3, 10, false},
      {"cross passage west end", -7.99, 13, true},
      {"cross passage past west end", -11.1, 13, false},
      {"cross passage east end", 7.39, 12, true},
      {"west hall", -9, 16, true},
      {"deep passage", 2.9, 19.9, true},
      {"deep hall far side", 8.4, 19, true},
      {"beyond the deep hall", 2.4, 22.6, false},
      {"outside to the east", 9, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(caveFloor(1000 + c.dx, 700 + c.dz, 1000, 700), c.want);
  }
}

TEST(Caves, EntrancesSitOnHalvesAndOutOfWater) {
  for (int64_t seed : {int64_t{1}, int64_t{424242}, int64_t{-77}}) {
    for (int64_t cx = 0; cx < 39; cx += 3) {
      for (int64_t cz = 0; cz < 39; ++cz) {
        Point e = caveAt(cx, cz, seed);
        SCOPED_TRACE(std::to_string(seed) + " " + std::to_string(cx) + "," + std::to_string(cz));
        EXPECT_EQ(e.X - std::floor(e.X), 0.5);
        EXPECT_EQ(e.Z - std::floor(e.Z), 0.5);
        double rawZ = 64.0 * cz + static_cast<double>((hash(cx, cz, seed + 647) >> 10) % 30) + 13.5;
        // The entrance is the first point from the raw one, in whole +z steps, that is 4 from
        // the rivers.
        double z = rawZ;
        for (int i = 0; i < 12 && riverGap(seed, e.X, z) < 4; ++i) z += 1;
        EXPECT_EQ(e.Z, z);
        EXPECT_GE(riverGap(seed, e.X, e.Z), 4);
      }
    }
  }
}

TEST(Caves, SomeEntranceIsMovedOutOfARiver) {
  int moved = 0;
  for (int64_t cz = 0; cz < 39; ++cz) {
    for (int64_t cx = 0; cx < 39; ++cx) {
      Point e = caveAt(cx, cz, 1);
      double rawZ = 64.0 * cz + static_cast<double>((hash(cx, cz, 1 + 647) >> 10) % 30) + 13.5;
      if (e.Z != rawZ) {
        ++moved;
        EXPECT_LT(riverGap(1, e.X, e.Z - 1), 4);
      }
    }
  }
  EXPECT_GT(moved, 0);
}

TEST(Caves, Keys) {
  const struct {
    std::string got, want;
  } cases[] = {
      {caveKey(221.5, 279.5), "221:279"},
      {caveKey(-0.5, 3.99), "-1:3"},
      {caveKey(2499.999, 0), "2499:0"},
      {oreKey(3, 221.5, 279.5), "ore:221:279:3"},
      {oreKey(0, 15.5, 13.5), "ore:15:13:0"},
      {oreKey(7, 1000.5, 2000.5), "ore:1000:2000:7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Ore, VeinsLieOnTheFloorAndKindFollowsTheHash) {
  const Point spots[kOreSpots] = {{-3, 9}, {2, 11}, {6, 12}, {-8, 14},
                                  {-7, 18}, {1, 20}, {5, 19}, {-3, 17}};
  int64_t seed = 31337;
  Point cave{221.5, 279.5};
  int iron = 0;
  for (int i = 0; i < kOreSpots; ++i) {
    SCOPED_TRACE(i);
    Ore ore = oreAt(i, seed, cave.X, cave.Z);
    EXPECT_EQ(ore.at, (Point{cave.X + spots[i].X, cave.Z + spots[i].Z}));
    EXPECT_TRUE(caveFloor(ore.at.X, ore.at.Z, cave.X, cave.Z));
    // The hash takes the cave point cut toward zero: 221 and 279.
    EXPECT_EQ(ore.kind, hash(221, 279, seed + i) % 2 == 0 ? "copper" : "iron");
    iron += ore.kind == "iron";
  }
  EXPECT_GT(iron, 0);
  EXPECT_LT(iron, kOreSpots);
}

TEST(Ridge, StaysInRangeAndGatesCampGround) {
  int campable = 0, ridged = 0;
  for (int64_t seed : {int64_t{1}, int64_t{-9}, int64_t{500000000}}) {
    for (double x = 0.5; x < 2500; x += 37.3) {
      for (double z = 0.5; z < 2500; z += 41.1) {
        double r = ridge(seed, x, z);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 1);
        bool want = riverGap(seed, x, z) > 9 && r < 0.5;
        ASSERT_EQ(campGround(seed, x, z), want);
        campable += want;
        ridged += r >= 0.5;
      }
    }
  }
  EXPECT_GT(campable, 0);
  EXPECT_GT(ridged, 0);
}

TEST(Geometry, ValidPointAndDistance) {
  EXPECT_TRUE(validPoint(0, 0));
  EXPECT_TRUE(validPoint(2499.999, 2499.999));
  EXPECT_FALSE(validPoint(2500, 1));
  EXPECT_FALSE(validPoint(1, NAN));
  EXPECT_FALSE(validPoint(INFINITY, 1));
  EXPECT_DOUBLE_EQ(distance({1, 2}, {4, 6}), 5);
  EXPECT_EQ(offset({1, 2}, -3, 9), (Point{-2, 11}));
}

// closerThan is a shortcut for distance(a, b) < r and must never answer otherwise: at the exact
// sight distance, a hair either side of it, on points far apart or not numbers at all.
TEST(CloserThan, DecidesAsTheDistanceDoes) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Point a, b;
    double r;
  } cases[] = {
      {{0, 0}, {3, 4}, 5},                                      // exactly r: not closer
      {{0, 0}, {3, 4}, std::nextafter(5.0, 6.0)},               // a hair beyond
      {{0, 0}, {0, std::nextafter(38.0, 0.0)}, 38},             // a hair within
      {{100.5, 200.25}, {100.5 + 32, 200.25}, 32},               // on one axis
      {{1e300, 0}, {-1e300, 0}, 1e300},                          // the square overflows
      {{1e-200, 0}, {0, 1e-200}, 1e-200},                        // the square underflows
      {{nan, 0}, {0, 0}, 5},
      {{0, 0}, {inf, 0}, 5},
      {{inf, 0}, {inf, 0}, 5},
      {{0, 0}, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.b.X) + "," + std::to_string(c.b.Z) + " r " + std::to_string(c.r));
    EXPECT_EQ(closerThan(c.a, c.b, c.r), distance(c.a, c.b) < c.r);
  }
  // Random points whose distance is within a few units in the last place of r.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> angle(0, 6.283185307179586), coord(0, 2500);
  for (int i = 0; i < 200000; ++i) {
    const double r = i % 2 ? 38 : 32;
    const Point a{coord(rng), coord(rng)};
    const double t = angle(rng);
    Point b{a.X + r * std::cos(t), a.Z + r * std::sin(t)};
    b.X = std::nextafter(b.X, (i % 3 == 0) ? -inf : inf);
    ASSERT_EQ(closerThan(a, b, r), distance(a, b) < r) << i;
  }
}

}  // namespace
}  // namespace orvane
