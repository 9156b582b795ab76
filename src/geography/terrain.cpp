// The terrain fields: rivers, bridges, ridges, caves and ore. Every constant here is shared with
// the clients, which evaluate the same formulas; changing one moves the ground under their feet.
#include "geography/terrain.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace orvane {

namespace {

constexpr uint64_t kLow31 = 2147483647;

// A river's two waves, and the banks beside its line where the ground is still water.
constexpr double kLongWave = 9, kShortWave = 4, kBanks = 2.8;

// The river at fractional-free number k, taken as a real so that riverGap never has to convert
// an out-of-range real (a NaN or a far-away z) to an integer.
double riverAtReal(double k, int64_t seed, double x) {
  double c = 0.017 * static_cast<double>(seed % 997) + 1.9 * k;
  return 30 + 112 * k + kLongWave * std::sin(0.026 * x + c) + kShortWave * std::sin(0.062 * x - c);
}

// seed + n with 64-bit wrap-around: the stream offsets of hash must not overflow for any seed
// that a world file may carry.
int64_t seedPlus(int64_t seed, int64_t n) {
  return static_cast<int64_t>(static_cast<uint64_t>(seed) + static_cast<uint64_t>(n));
}

// Real to integer toward zero, saturating instead of overflowing; NaN becomes 0. Cave points and
// cells come from player input, so the conversion must never be undefined.
int64_t truncInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

struct Spot {
  double dx, dz;
};
constexpr std::array<Spot, kOreSpots> kOreSpotTable = {{
    {-3, 9}, {2, 11}, {6, 12}, {-8, 14}, {-7, 18}, {1, 20}, {5, 19}, {-3, 17},
}};

double sq(double v) { return v * v; }

}  // namespace

bool validPoint(double x, double z) { return x >= 0 && x < kWorldSize && z >= 0 && z < kWorldSize; }

double distance(Point a, Point b) { return std::hypot(a.X - b.X, a.Z - b.Z); }

int64_t hash(int64_t a, int64_t b, int64_t s) {
  // Unsigned arithmetic wraps exactly like the 64-bit signed wrap-around the clients use, and
  // only the low 31 bits survive each mask.
  uint64_t h = (static_cast<uint64_t>(a) * 374761393u + static_cast<uint64_t>(b) * 668265263u +
                static_cast<uint64_t>(s) * 69069u) &
               kLow31;
  h = (((h >> 13) ^ h) * 1274126177u) & kLow31;
  h = h ^ (h >> 16);
  return static_cast<int64_t>(h);
}

double riverAt(int64_t k, int64_t seed, double x) {
  return riverAtReal(static_cast<double>(k), seed, x);
}

double riverGap(int64_t seed, double x, double z) {
  double k = std::floor((z - 30) / 112 + 0.5);
  return std::fabs(z - riverAtReal(k, seed, x));
}

bool bridge(int64_t seed, double x) {
  double s = static_cast<double>(seed % 23) + x;
  double n = std::floor(s / 36 + 0.5);
  return std::fabs(s - 36 * n) < 1.45;
}

double ridge(int64_t seed, double x, double z) {
  double d = 0.009 * static_cast<double>(seed % 991);
  double a = std::pow(std::max(0.0, std::sin(1.8 * std::sin(0.017 * z + d) + 0.02 * x + d)), 5);
  double b = 0.29 + 0.71 * sq((std::sin(0.025 * z - d) + 1) * 0.5);
  return a * b;
}

bool campGround(int64_t seed, double x, double z) {
  return riverGap(seed, x, z) > 9 && ridge(seed, x, z) < 0.5;
}

Point caveAt(int64_t cx, int64_t cz, int64_t seed) {
  int64_t h = hash(cx, cz, seedPlus(seed, 647));
  double x = 64 * static_cast<double>(cx) + static_cast<double>((h >> 6) % 30) + 15 + 0.5;
  double z = 64 * static_cast<double>(cz) + static_cast<double>((h >> 10) % 30) + 13 + 0.5;
  // Step out of the water in +z, at most twelve times; the last step stands even if still wet.
  for (int moves = 0; moves < 12 && riverGap(seed, x, z) < 4; ++moves) z += 1;
  return {x, z};
}

std::string caveKey(double x, double z) {
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%.0f:%.0f", std::floor(x), std::floor(z));
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  // Only absurdly large coordinates get here; format them at full length.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.0f:%.0f", std::floor(x), std::floor(z));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string oreKey(int index, double caveX, double caveZ) {
  return "ore:" + caveKey(caveX, caveZ) + ":" + std::to_string(index);
}

Ore oreAt(int index, int64_t seed, double caveX, double caveZ) {
  int64_t h = hash(truncInt(caveX), truncInt(caveZ), seedPlus(seed, index));
  Ore ore;
  ore.kind = (h % 2 == 0) ? "copper" : "iron";
  // Callers check the index; clamp anyway so a slip cannot read past the table.
  const Spot& spot = kOreSpotTable[static_cast<size_t>(index < 0 ? 0 : index % kOreSpots)];
  ore.at = offset({caveX, caveZ}, spot.dx, spot.dz);
  return ore;
}

bool caveFloor(double x, double z, double caveX, double caveZ) {
  double dx = x - caveX;
  double dz = z - caveZ;
  if (std::fabs(dx) < 1.75 && dz >= 0 && dz < 9) return true;  // entrance passage
  if (sq(dx / 5.2) + sq((dz - 10) / 4.2) < 1) return true;  // first hall
  if (dx > -8 && dx < 7.4 && dz > 10.5 && dz < 15) return true;  // cross passage
  if (sq((dx + 6.2) / 4.8) + sq((dz - 16) / 4.5) < 1) return true;  // west hall
  if (std::fabs(dx) < 3 && dz > 12 && dz < 20) return true;  // deep passage
  return sq((dx - 2.4) / 6.1) + sq((dz - 19) / 3.5) < 1;  // deep hall
}

namespace {

// Whether z lies so far from the nearest river's mean line that no river can reach it: the two
// waves move a river at most their sum from its mean, and its banks reach further. Ground there
// is dry without the sines (a unit's search for work tries many paths, each sampled every step);
// the 0.1 to spare covers the rounding of the river's sum.
bool beyondEveryRiver(double z) {
  const double k = std::floor((z - 30) / 112 + 0.5);
  return std::fabs(z - (30 + 112 * k)) >= kLongWave + kShortWave + kBanks + 0.1;
}

}  // namespace

bool walkable(int64_t seed, double x, double z, double caveX, double caveZ) {
  if (!validPoint(x, z)) return false;
  if (caveX == 0 && caveZ == 0) {
    return beyondEveryRiver(z) || riverGap(seed, x, z) >= kBanks || bridge(seed, x);
  }
  return caveFloor(x, z, caveX, caveZ);
}

}  // namespace orvane
