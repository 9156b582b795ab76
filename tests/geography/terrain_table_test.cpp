// Writes a table of terrain answers for a few seeds (one negative) so that the web client's copy
// of the formulas can be checked against the server's, row by row. The table goes to the path in
// ORVANE_TERRAIN_TABLE; without it the test has nothing to do.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "geography/terrain.h"

namespace orvane {
namespace {

// A small deterministic generator, so the table is the same on every run.
struct Lcg {
  // The whole state of the generator: equal starting values give equal sequences, and each draw
  // moves it on.
  uint64_t state;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Dropping 11 of 64 bits leaves 53, which a double holds exactly. Dividing by 2^53 then gives
    // a value from 0 up to but not including 1.
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
  double range(double lo, double hi) { return lo + (hi - lo) * next(); }
};

std::string real(double v) {
  char buf[40];
  // Seventeen significant digits are enough to read back the very same double, so a comparison of
  // rows loses nothing to printing.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}
std::string boolean(bool v) { return v ? "true" : "false"; }
std::string point(Point p) { return "[" + real(p.X) + "," + real(p.Z) + "]"; }
// Adds quotes but escapes nothing, so s must not contain quotes, backslashes or control
// characters.
std::string text(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Borrows the open file: the caller opens it, keeps it open while rows are written and closes it.
class Table {
 public:
  explicit Table(std::FILE* f) : f_(f) {}
  // One JSON object per line: the function, its arguments and its answer.
  void row(const char* fn, const std::vector<std::string>& args, const std::string& result) {
    // For example, bridge with seed 5 and x 17.25 gives {"f":"bridge","a":[5,17.25],"r":true} when
    // the answer is true. Arguments and result must already be JSON text.
    std::string line = std::string("{\"f\":\"") + fn + "\",\"a\":[";
    for (size_t i = 0; i < args.size(); ++i) line += (i ? "," : "") + args[i];
    line += "],\"r\":" + result + "}\n";
    std::fputs(line.c_str(), f_);
    ++rows_;
  }
  int rows() const { return rows_; }

 private:
  std::FILE* f_;
  int rows_ = 0;
};

std::string integer(int64_t v) { return std::to_string(v); }

// The generator is passed by reference and runs on from seed to seed, so adding or removing a draw
// changes the random rows that follow.
void writeSeed(Table& t, int64_t seed, Lcg& rng) {
  const std::string s = integer(seed);
  for (int64_t a : {0LL, 1LL, -1LL, 77LL, -4096LL, 123456LL}) {
    for (int64_t b : {0LL, 2LL, -3LL, 999LL}) {
      t.row("hash", {integer(a), integer(b), s}, integer(hash(a, b, seed)));
    }
  }
  for (int64_t k : {-1LL, 0LL, 5LL, 22LL}) {
    for (double x : {0.0, 17.25, 1234.5, 2499.9}) t.row("riverAt", {integer(k), s, real(x)}, real(riverAt(k, seed, x)));
  }
  for (int i = 0; i < 80; ++i) {
    // The range goes 20 units past 0 and 2500 on both sides, so points beyond the edges are in the
    // table too. The two draws are separate declarators and thus happen in a fixed order, which
    // function arguments would not guarantee.
    const double x = rng.range(-20, 2520), z = rng.range(-20, 2520);
    t.row("riverGap", {s, real(x), real(z)}, real(riverGap(seed, x, z)));
    t.row("bridge", {s, real(x)}, boolean(bridge(seed, x)));
    t.row("ridge", {s, real(x), real(z)}, real(ridge(seed, x, z)));
    t.row("campGround", {s, real(x), real(z)}, boolean(campGround(seed, x, z)));
    // A cave point of 0, 0 stands for the surface.
    t.row("walkable", {s, real(x), real(z), "0", "0"}, boolean(walkable(seed, x, z, 0, 0)));
  }
  // Points close to rivers and bridges, where the thresholds decide.
  for (int i = 0; i < 120; ++i) {
    // The cast drops the fraction, so k runs from 0 to 22.
    const int64_t k = static_cast<int64_t>(rng.range(0, 22.99));
    const double x = rng.range(0, 2500);
    // Places the point at most 6 units to either side of the river line at this x.
    const double z = riverAt(k, seed, x) + rng.range(-6, 6);
    t.row("riverGap", {s, real(x), real(z)}, real(riverGap(seed, x, z)));
    t.row("bridge", {s, real(x)}, boolean(bridge(seed, x)));
    t.row("walkable", {s, real(x), real(z), "0", "0"}, boolean(walkable(seed, x, z, 0, 0)));
    const double tx = x + rng.range(-4, 4), tz = z + rng.range(-8, 8);
    t.row("canTravel", {s, real(x), real(z), real(tx), real(tz), "0", "0"},
          boolean(canTravel(seed, x, z, tx, tz, 0, 0)));
    t.row("stepToward", {s, real(x), real(z), real(tx), real(tz), "2.5", "0.75"},
          point(stepToward(seed, x, z, tx, tz, 2.5, 0.75)));
    t.row("leaveWater", {s, real(x), real(z)}, point(leaveWater(seed, x, z)));
    t.row("dryPoint", {s, real(x), real(z), "4"}, point(dryPoint(seed, x, z, 4)));
  }
  for (int64_t cx : {-1LL, 0LL, 3LL, 17LL, 38LL, 39LL}) {
    for (int64_t cz : {0LL, 1LL, 12LL, 38LL}) {
      const Point e = caveAt(cx, cz, seed);
      t.row("caveAt", {integer(cx), integer(cz), s}, point(e));
      t.row("caveKey", {real(e.X), real(e.Z)}, text(caveKey(e.X, e.Z)));
      // About 0.07 from the mouth, against 0.12 in the second lookup. The table records what the
      // server answers, with null for no cave, and does not assert a hit or a miss here.
      const CaveHit hit = findCave(seed, e.X + 0.05, e.Z - 0.05);
      t.row("findCave", {s, real(e.X + 0.05), real(e.Z - 0.05)}, hit.found ? point(hit.mouth) : "null");
      const CaveHit miss = findCave(seed, e.X + 0.12, e.Z);
      t.row("findCave", {s, real(e.X + 0.12), real(e.Z)}, miss.found ? point(miss.mouth) : "null");
      for (int index = 0; index < kOreSpots; ++index) {
        const Ore ore = oreAt(index, seed, e.X, e.Z);
        t.row("oreAt", {integer(index), s, real(e.X), real(e.Z)},
              "{\"kind\":" + text(ore.kind) + ",\"at\":" + point(ore.at) + "}");
        t.row("oreKey", {integer(index), real(e.X), real(e.Z)}, text(oreKey(index, e.X, e.Z)));
      }
      for (int i = 0; i < 12; ++i) {
        // Spreads the points 12 units to either side of the mouth and from 2 before it to 25
        // beyond it along Z, to get floor as well as rock.
        const double x = e.X + rng.range(-12, 12), z = e.Z + rng.range(-2, 25);
        t.row("caveFloor", {real(x), real(z), real(e.X), real(e.Z)}, boolean(caveFloor(x, z, e.X, e.Z)));
        t.row("walkable", {s, real(x), real(z), real(e.X), real(e.Z)}, boolean(walkable(seed, x, z, e.X, e.Z)));
        const double tx = x + rng.range(-3, 3), tz = z + rng.range(-3, 3);
        t.row("canTravel", {s, real(x), real(z), real(tx), real(tz), real(e.X), real(e.Z)},
              boolean(canTravel(seed, x, z, tx, tz, e.X, e.Z)));
      }
    }
  }
  for (int64_t i : {-1LL, 0LL, 1LL, 40LL, 77LL, 78LL}) {
    for (int64_t j : {0LL, 5LL, 30LL, 77LL}) {
      t.row("frontier", {integer(i), integer(j), s}, point(frontier(i, j, seed)));
    }
  }
  // Cells are 5 units wide, so cell 499 spans 2495 to 2500, while the negative numbers lie outside
  // the ground.
  for (int64_t i : {-1LL, 0LL, 1LL, 2LL, 250LL, 499LL}) {
    for (int64_t j : {-9LL, 0LL, 3LL, 12LL, 321LL, 499LL}) {
      const Resource r = resource(i, j, seed);
      t.row("resource", {integer(i), integer(j), s},
            "{\"kind\":" + text(r.kind) + ",\"at\":" + point(r.at) + "}");
      t.row("resourceKey", {integer(i), integer(j)}, text(resourceKey(i, j)));
    }
  }
}

TEST(TerrainTable, WritesTheAnswersTheClientMustMatch) {
  const char* path = std::getenv("ORVANE_TERRAIN_TABLE");
  // An empty value counts as unset, since fopen could not open it.
  if (path == nullptr || *path == '\0') GTEST_SKIP() << "ORVANE_TERRAIN_TABLE is not set";
  std::FILE* f = std::fopen(path, "w");
  ASSERT_NE(f, nullptr) << path;
  Table table(f);
  // A fixed start, and one generator shared by the seeds, keep the table identical between runs.
  Lcg rng{20240611};
  for (int64_t seed : {0LL, 5LL, 23LL, 424242LL, 1000000000LL, -5LL, -987654321LL}) writeSeed(table, seed, rng);
  // Closing flushes the buffered rows, so it must come before the file is read. row ignores the
  // result of fputs, so a failed write can show up here.
  ASSERT_EQ(std::fclose(f), 0);

  // The file holds every row whole, one per line, and every function the client must match.
  std::ifstream in(path);
  std::set<std::string> functions;
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    // With exceptions turned off, a broken line yields a discarded value, which lets the check
    // below report its number and text.
    auto row = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(row.is_discarded()) << "line " << lines + 1 << ": " << line;
    functions.insert(row.at("f").get<std::string>());
  }
  // A row that was lost, or split by a line break, would make the two counts differ.
  EXPECT_EQ(lines, table.rows());
  for (const char* fn : {"oreAt", "oreKey", "caveFloor", "walkable", "canTravel", "frontier",
                         "resource", "resourceKey"}) {
    EXPECT_TRUE(functions.contains(fn)) << fn;
  }
}

}  // namespace
}  // namespace orvane
