// Travel and placement on the terrain: straight-line walking, leaving water, caves named by a
// point, frontier posts, resources and one walking step with a detour around water. Like the
// fields, all of it is shared with the clients and computed, never stored.
#include <array>
#include <charconv>
#include <cmath>

#include "geography/terrain.h"

namespace orvane {

namespace {

constexpr double kSampleStep = 0.48;  // one walkable test per this much of a path

// Past this length a segment that ends inside the world starts so far outside it that its first
// sample is off the ground, so the answer is false without sampling (and without converting an
// enormous sample count to an integer).
constexpr double kLongestSegment = 10000;

constexpr std::array<std::string_view, 4> kResourceKinds = {"wood", "wood", "stone", "food"};
constexpr std::string_view kCache = "cache";

// The detour angles of a walking step, tried in this order.
constexpr std::array<double, 5> kTurns = {0, 0.67, -0.67, 1.22, -1.22};

// seed + n with 64-bit wrap-around: the stream offsets of hash must not overflow for any seed
// that a world file may carry.
int64_t seedPlus(int64_t seed, int64_t n) {
  return static_cast<int64_t>(static_cast<uint64_t>(seed) + static_cast<uint64_t>(n));
}

// A cell number toward zero. Beyond 2^52 cells every cave lies far outside the world, so the
// number is held there, which keeps the neighbour loops clear of overflow; NaN becomes 0.
int64_t cellOf(double v) {
  constexpr double kLimit = 4503599627370496.0;  // 2^52
  if (!(v == v)) return 0;
  if (v > kLimit) v = kLimit;
  if (v < -kLimit) v = -kLimit;
  return static_cast<int64_t>(v);
}

}  // namespace

bool canTravel(int64_t seed, double fromX, double fromZ, double toX, double toZ, double caveX,
               double caveZ) {
  if (!walkable(seed, toX, toZ, caveX, caveZ)) return false;
  double length = distance({fromX, fromZ}, {toX, toZ});
  if (!(length <= kLongestSegment)) return false;
  auto n = static_cast<int64_t>(std::ceil(length / kSampleStep));
  for (int64_t i = 1; i < n; ++i) {
    double f = static_cast<double>(i) / static_cast<double>(n);
    double x = (toX - fromX) * f + fromX;
    double z = (toZ - fromZ) * f + fromZ;
    if (!walkable(seed, x, z, caveX, caveZ)) return false;
  }
  return true;
}

Point leaveWater(int64_t seed, double x, double z) {
  if (walkable(seed, x, z, 0, 0)) return {x, z};
  for (int d = 1; d <= 16; ++d) {
    if (walkable(seed, x, z + d, 0, 0)) return {x, z + d};
    if (walkable(seed, x, z - d, 0, 0)) return {x, z - d};
  }
  return {x, z};
}

Point dryPoint(int64_t seed, double x, double z, double gap) {
  if (riverGap(seed, x, z) >= gap) return {x, z};
  for (int d = 1; d <= 25; ++d) {
    if (validPoint(x, z + d) && riverGap(seed, x, z + d) >= gap) return {x, z + d};
    if (validPoint(x, z - d) && riverGap(seed, x, z - d) >= gap) return {x, z - d};
  }
  return {x, z};
}

CaveHit findCave(int64_t seed, double x, double z) {
  int64_t ci = cellOf(x / 64);
  int64_t cj = cellOf(z / 64);
  for (int64_t cx = ci - 1; cx <= ci + 1; ++cx) {
    for (int64_t cz = cj - 1; cz <= cj + 1; ++cz) {
      Point e = caveAt(cx, cz, seed);
      if (validPoint(e) && distance(e, {x, z}) < 0.12) return {true, e};
    }
  }
  return {};
}

Point frontier(int64_t i, int64_t j, int64_t seed) {
  int64_t h = hash(i, j, seedPlus(seed, 223));
  double x = 32 * static_cast<double>(i) + static_cast<double>((h >> 5) % 13) + 9 + 0.5;
  double z = 32 * static_cast<double>(j) + static_cast<double>((h >> 9) % 13) + 9 + 0.5;
  return dryPoint(seed, x, z, 4);
}

Resource resource(int64_t i, int64_t j, int64_t seed) {
  int64_t h = hash(i, j, seed);
  Resource r;
  r.kind = (h % 29 == 0) ? kCache : kResourceKinds[static_cast<size_t>(h & 3)];
  r.at.X = 5 * static_cast<double>(i) + static_cast<double>((h >> 5) % 3) + 1 + 0.5;
  r.at.Z = 5 * static_cast<double>(j) + static_cast<double>((h >> 9) % 3) + 1 + 0.5;
  return r;
}

std::string resourceKey(int64_t i, int64_t j) {
  char buf[48];
  return std::string(buf, resourceKeyInto(buf, i, j));
}

size_t resourceKeyInto(char* buf, int64_t i, int64_t j) {
  // Two 64-bit integers take at most 20 characters each, so 48 bytes always suffice.
  char* p = std::to_chars(buf, buf + 20, i).ptr;
  *p++ = ':';
  p = std::to_chars(p, p + 20, j).ptr;
  return static_cast<size_t>(p - buf);
}

Point stepToward(int64_t seed, double x, double z, double goalX, double goalZ, double speed,
                 double seconds) {
  double d = distance({x, z}, {goalX, goalZ});
  if (!(d >= 0.06)) return {x, z};  // arrived (a NaN goal also leaves the walker standing)
  double step = std::min(speed * seconds, d);
  double ux = (goalX - x) / d * step;
  double uz = (goalZ - z) / d * step;
  for (double a : kTurns) {
    double cx = x + (std::cos(a) * ux - std::sin(a) * uz);
    double cz = z + (std::sin(a) * ux + std::cos(a) * uz);
    if (canTravel(seed, x, z, cx, cz, 0, 0)) return {cx, cz};
  }
  return {x, z};
}

}  // namespace orvane
