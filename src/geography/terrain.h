// The seeded ground of the world. Nothing here is stored: every answer is a pure function of the
// world's seed and a point, shared bit for bit with the web client, which computes the same
// rivers, bridges, caves, resources and frontier posts from the seed in the snapshot. All
// functions are free of side effects and safe to call from any thread without the server lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// A ground position in world units. (0, 0) stands for "no point" where a field says so (a
// player's Cave of (0, 0) means on the surface).
struct Point {
  double X = 0;
  double Z = 0;
  bool operator==(const Point&) const = default;
};

inline constexpr double kWorldSize = 2500;  // the ground is kWorldSize x kWorldSize
inline constexpr int kChunkSize = 16;       // reported to clients
inline constexpr int kOreSpots = 8;         // ore veins per cave

// 0 <= x < 2500 and 0 <= z < 2500; NaN is never valid.
bool validPoint(double x, double z);
inline bool validPoint(Point p) { return validPoint(p.X, p.Z); }
// Euclidean distance in the x-z plane.
double distance(Point a, Point b);
// Whether distance(a, b) < r, exactly as that comparison decides it, at a fraction of its cost:
// the squared distance settles every case but those within a billionth of r, which hypot does.
inline bool closerThan(Point a, Point b, double r) {
  const double dx = a.X - b.X, dz = a.Z - b.Z;
  const double d2 = dx * dx + dz * dz, r2 = r * r;
  if (d2 < r2 * (1 - 1e-9)) return true;
  if (d2 > r2 * (1 + 1e-9)) return false;
  return distance(a, b) < r;  // also NaN: every comparison above was false
}
inline bool onSurface(Point cave) { return cave.X == 0 && cave.Z == 0; }

// ---- Terrain fields ----

// The shared integer mixer; result in 0 .. 2^31-1.
int64_t hash(int64_t a, int64_t b, int64_t s);
// z of river k's centre line at x.
double riverAt(int64_t k, int64_t seed, double x);
// Distance in z from (x, z) to the nearest river's centre line (only the nearest mean line).
double riverGap(int64_t seed, double x, double z);
// True where a bridge crosses the rivers at this x.
bool bridge(int64_t seed, double x);
// Ridge strength 0..1.
double ridge(int64_t seed, double x, double z);
// True where a camp may be founded: riverGap > 9 and ridge < 0.5.
bool campGround(int64_t seed, double x, double z);
// Entrance point of the cave of cave cell (cx, cz) (cells are 64 x 64).
Point caveAt(int64_t cx, int64_t cz, int64_t seed);
// "%.0f:%.0f" of floor(x), floor(z).
std::string caveKey(double x, double z);
// "ore:<caveKey>:<index>".
std::string oreKey(int index, double caveX, double caveZ);
struct Ore {
  std::string kind;  // "copper" or "iron"
  Point at;
};
// The ore vein `index` (0..7, checked by the caller) of the cave at (caveX, caveZ).
Ore oreAt(int index, int64_t seed, double caveX, double caveZ);
// True where the inside of the cave at (caveX, caveZ) is floor.
bool caveFloor(double x, double z, double caveX, double caveZ);
// True where a walker may stand; cave (0, 0) is the surface.
bool walkable(int64_t seed, double x, double z, double caveX, double caveZ);
inline Point offset(Point p, double dx, double dz) { return {p.X + dx, p.Z + dz}; }

// ---- Travel and placement ----

// True when the straight segment from -> to may be walked (samples every 0.48 units; the start
// point itself is never tested).
bool canTravel(int64_t seed, double fromX, double fromZ, double toX, double toZ, double caveX,
               double caveZ);
// The nearest walkable surface point along z within 16 units, or the point itself.
Point leaveWater(int64_t seed, double x, double z);
// The nearest valid point along z within 25 units with riverGap >= gap, or the point itself.
Point dryPoint(int64_t seed, double x, double z, double gap);
struct CaveHit {
  bool found = false;
  Point mouth;  // (0, 0) when not found
};
// The cave entrance within 0.12 of (x, z), searching the 3 x 3 cave cells around it.
CaveHit findCave(int64_t seed, double x, double z);
// The frontier post of square (i, j) (squares are 32 x 32).
Point frontier(int64_t i, int64_t j, int64_t seed);
struct Resource {
  std::string_view kind;  // "wood", "stone", "food" or "cache" (static storage)
  Point at;
};
// The resource of cell (i, j) (cells are 5 x 5).
Resource resource(int64_t i, int64_t j, int64_t seed);
// "%d:%d" of the cell numbers.
std::string resourceKey(int64_t i, int64_t j);
// Writes resourceKey(i, j) into buf (at least 48 bytes) without allocating; returns its length.
size_t resourceKeyInto(char* buf, int64_t i, int64_t j);
// One step of walking on the surface toward the goal, turning up to +-1.22 rad around water.
Point stepToward(int64_t seed, double x, double z, double goalX, double goalZ, double speed,
                 double seconds);

}  // namespace orvane
