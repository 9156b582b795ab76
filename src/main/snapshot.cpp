// The state snapshot: everything the client draws its world from. It is built on every poll of
// every online player, so it writes straight into one string, looks resource keys up without
// allocating, and sorts only the short lists.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "main/answer_buffers.h"
#include "main/endpoints.h"
#include "main/view_forms.h"
#include "world/json_writer.h"
#include "world/player_rules.h"
#include "world/used_grid.h"
#include "world/world_file.h"

namespace orvane {
namespace {

constexpr double kPlayerSight = 38;
constexpr double kActorCampSight = 65;   // an owner's camp this close brings its units in view
constexpr double kActorOwnerSight = 55;  // or the owner itself this close
constexpr double kActorSight = 32;
constexpr size_t kMaxActors = 45;
constexpr double kCampSight = 42;
constexpr size_t kMaxCamps = 32;
constexpr int kUsedRadius = 9;  // cells around the viewer's own cell
constexpr size_t kKeptAnswer = size_t{1} << 20;  // most bytes of answer buffer a thread keeps
static_assert(kPlayerSight <= kActorOwnerSight && kCampSight <= kActorCampSight,
              "collectNearby asks the index only for players within the widest sights");

struct ActorRef {
  const Player* owner;
  int index;
};

struct UsedEntry {
  char key[48];
  uint8_t len;
  int64_t seconds;
  std::string_view view() const { return {key, len}; }
};

// The other players, units and camps that the viewer can see. The players are visited in login
// order, so the capped lists keep the first logins.
struct Nearby {
  std::vector<const Player*> players;
  std::array<ActorRef, kMaxActors> actors;
  size_t actorCount = 0;
  std::array<const Player*, kMaxCamps> camps;
  size_t campCount = 0;

  bool operator==(const Nearby& o) const {
    auto same = [](const ActorRef& a, const ActorRef& b) {
      return a.owner == b.owner && a.index == b.index;
    };
    return players == o.players && actorCount == o.actorCount && campCount == o.campCount &&
           std::equal(actors.begin(), actors.begin() + static_cast<long>(actorCount),
                      o.actors.begin(), same) &&
           std::equal(camps.begin(), camps.begin() + static_cast<long>(campCount), o.camps.begin());
  }
};

// A unit's place as a float, when a float holds it within 0.002: the ground and far beyond it.
float spotOf(double v) {
  return std::fabs(v) < 65536 ? static_cast<float>(v) : std::numeric_limits<float>::quiet_NaN();
}

// The spots of `other`'s units, written anew when its record changed since they were.
const NearbyIndex::UnitSpots& freshSpots(NearbyIndex::UnitSpots& spots, const Player& other) {
  if (spots.player == &other && spots.changes == other.changes &&
      spots.count == other.Units.size()) {
    return spots;
  }
  spots.player = &other;
  spots.changes = other.changes;
  spots.count = other.Units.size();
  for (size_t i = 0; i < std::min(spots.count, NearbyIndex::kSpots); ++i) {
    spots.x[i] = spotOf(other.Units[i].pos.X);
    spots.z[i] = spotOf(other.Units[i].pos.Z);
  }
  return spots;
}

// Whether the unit kept at spot `i` surely stands beyond the actors' sight of `at`: its spot
// lies beyond it by more than the float's error (not so for a NaN spot or place).
bool spotBeyondSight(const NearbyIndex::UnitSpots& spots, size_t i, Point at) {
  constexpr double kBeyond = (kActorSight + 0.01) * (kActorSight + 0.01);
  const double dx = spots.x[i] - at.X, dz = spots.z[i] - at.Z;
  return dx * dx + dz * dz > kBeyond;
}

// What the player filed as `f` adds to the viewer's lists; called in login order. Everything but
// the units is read from the filing, which the index keeps beside the others': a crowd's
// snapshot looks at hundreds of players and lists most of them without touching their records.
// With `index` (which gave `f`) the units are looked for at their spots first; without it, as
// the walk over the world that test builds compare with, at their places alone.
void consider(const Player& viewer, const NearbyIndex::Filing& f, int64_t now, Nearby& out,
              NearbyIndex* index) {
  const Player& other = *f.player;
  const Point pos = f.pos, camp = f.camp;
  const Point at = viewer.pos;
  const bool surface = onSurface(viewer.Cave);
  const bool seesPlayer = closerThan(pos, at, kPlayerSight);
  const bool seesUnits = surface && out.actorCount < kMaxActors &&
                         (closerThan(camp, at, kActorCampSight) ||
                          closerThan(pos, at, kActorOwnerSight));
  const bool seesCamp = surface && out.campCount < kMaxCamps && closerThan(camp, at, kCampSight);
  if (!seesPlayer && !seesUnits && !seesCamp) return;
  if (&other == &viewer || f.banned) return;
  const bool isOnline = online(f.lastSeen, f.blocked, f.banned, now);
  if (seesPlayer && isOnline && f.cave == viewer.Cave) out.players.push_back(&other);
  if (seesUnits && isOnline) {
    const NearbyIndex::UnitSpots* spots = index ? &freshSpots(index->spotsOf(f), other) : nullptr;
    for (size_t i = 0; i < other.Units.size() && out.actorCount < kMaxActors; ++i) {
      if (spots && i < NearbyIndex::kSpots && spotBeyondSight(*spots, i, at)) continue;
      if (closerThan(other.Units[i].pos, at, kActorSight)) {
        out.actors[out.actorCount++] = {&other, static_cast<int>(i)};
      }
    }
  }
  if (seesCamp) out.camps[out.campCount++] = &other;
}

// The lists come in the map's order, which is login order unless a record's login differs from
// its key: checking costs one comparison per entry, sorting many.
void sortLists(Nearby& out) {
  auto byLogin = [](const Player* a, const Player* b) { return a->Login < b->Login; };
  auto sortRange = [&](auto first, auto last) {
    if (!std::is_sorted(first, last, byLogin)) std::sort(first, last, byLogin);
  };
  sortRange(out.players.begin(), out.players.end());
  sortRange(out.camps.begin(), out.camps.begin() + static_cast<long>(out.campCount));
}

[[noreturn]] void nearbyMismatch(const std::string& what) {
  std::fprintf(stderr, "nearby check: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Test builds: the index must hold every player where it stands, and give what a walk over the
// whole world gives.
void checkAgainstWalk(const Server& s, const Player& viewer, int64_t now, const Nearby& found)
    REQUIRES(s.mu) {
  std::string stray;
  if (!s.nearby.matches(s.world.Players, stray)) {
    nearbyMismatch(stray.empty() ? "the index holds a player that left the world"
                                 : "player \"" + stray + "\" changed without being filed again");
  }
  Nearby all;
  for (const auto& [login, other] : s.world.Players) {
    consider(viewer, NearbyIndex::filingOf(other), now, all, nullptr);
  }
  sortLists(all);
  if (!(all == found)) {
    nearbyMismatch("the lists of \"" + viewer.Login + "\" differ from a walk over the world");
  }
}

void collectNearby(Server& s, const Player& viewer, int64_t now, Nearby& out) REQUIRES(s.mu) {
  // The viewer's own changes (its moves, its cave, its last seen time, made by this request or
  // its camp brain) are filed here; other players' by the rules that change them.
  s.nearby.refile(viewer);
  // Once the actors and camps are full (or cannot be seen from a cave), a player adds to the
  // lists only by standing within sight: the index then leaves out the others, and the rest are
  // tested for that alone. Hundreds of them in a crowd, a fifth of them just out of sight: each
  // is written to the end of the list and kept by a count, without a branch on the outcome.
  const bool surface = onSurface(viewer.Cave);
  const Point at = viewer.pos, cave = viewer.Cave;
  constexpr double kInside = kPlayerSight * kPlayerSight * (1 - 1e-9);
  constexpr double kOutside = kPlayerSight * kPlayerSight * (1 + 1e-9);
  thread_local std::vector<const Player*> seen;
  if (seen.size() < s.world.Players.size()) seen.resize(s.world.Players.size());
  size_t count = 0;
  s.nearby.visitNear(
      s.world.Players, at, kActorOwnerSight, kActorCampSight, kPlayerSight,
      [&](const NearbyIndex::Filing& f) {
        consider(viewer, f, now, out, &s.nearby);
        return surface && (out.actorCount < kMaxActors || out.campCount < kMaxCamps);
      },
      [&](const NearbyIndex::Filing& f) {
        const double dx = f.pos.X - at.X, dz = f.pos.Z - at.Z, d2 = dx * dx + dz * dz;
        bool inSight = d2 < kInside;
        // Within a hair of the sight, or not a number: decided as closerThan decides it.
        if (!inSight && !(d2 > kOutside)) [[unlikely]] {
          inSight = closerThan(f.pos, at, kPlayerSight);
        }
        seen[count] = f.player;
        count += static_cast<size_t>(inSight & (f.player != &viewer) &
                                     online(f.lastSeen, f.blocked, f.banned, now) &
                                     (f.cave.X == cave.X) & (f.cave.Z == cave.Z));
      });
  out.players.insert(out.players.end(), seen.begin(), seen.begin() + static_cast<long>(count));
  // The lists keep the index's order; comparing logins would read every listed player's record.
  if (!s.nearby.inLoginOrder()) sortLists(out);
  if (checkingNearby()) checkAgainstWalk(s, viewer, now, out);
}

// Visits the entries of `m` whose keys are among `keys` (sorted by bytes). One search finds the
// first; the rest are usually a few steps further on, so the walk searches again only when it
// falls behind.
template <typename Map, typename Hit>
void findSorted(const Map& m, const UsedEntry* keys, size_t count, Hit&& hit) {
  if (count == 0) return;
  auto it = m.lower_bound(keys[0].view());
  for (size_t n = 0; n < count; ++n) {
    const std::string_view k = keys[n].view();
    for (int steps = 0; it != m.end() && std::string_view(it->first) < k; ++steps) {
      if (steps == 4) {
        it = m.lower_bound(k);
        break;
      }
      ++it;
    }
    if (it == m.end()) return;
    if (std::string_view(it->first) == k) hit(n, it->second);
  }
}

// The used points around the viewer found by searching the maps, column by column: what the grid
// must give, checked in test builds.
void collectSurfaceUsedFromMaps(const Server& s, Point at, int64_t now, std::vector<UsedEntry>& out) REQUIRES(s.mu) {
  const auto& felled = s.world.Felled;
  const auto& harvested = s.world.Harvested;
  if (felled.empty() && harvested.empty()) return;
  const int64_t cx = static_cast<int64_t>(std::trunc(at.X / 5));
  const int64_t cz = static_cast<int64_t>(std::trunc(at.Z / 5));
  constexpr size_t kSide = 2 * kUsedRadius + 1;
  std::array<UsedEntry, kSide> column;
  auto byKey = [](const UsedEntry& a, const UsedEntry& b) { return a.view() < b.view(); };
  for (int64_t i = cx - kUsedRadius; i <= cx + kUsedRadius; ++i) {
    for (size_t n = 0; n < kSide; ++n) {
      column[n].len = static_cast<uint8_t>(
          resourceKeyInto(column[n].key, i, cz - kUsedRadius + static_cast<int64_t>(n)));
      column[n].seconds = 0;  // 0: not in use
    }
    // Byte order equals numeric order unless the column crosses a change of digit count.
    if (!std::is_sorted(column.begin(), column.end(), byKey)) {
      std::sort(column.begin(), column.end(), byKey);
    }
    findSorted(felled, column.data(), kSide, [&](size_t n, bool isFelled) {
      if (isFelled) column[n].seconds = -1;
    });
    findSorted(harvested, column.data(), kSide, [&](size_t n, int64_t until) {
      if (column[n].seconds == 0 && until > now) column[n].seconds = until - now;
    });
    for (const UsedEntry& e : column) {
      if (e.seconds != 0) out.push_back(e);
    }
  }
}

// One column or row number around the viewer as it stands in a key (as resourceKeyInto writes
// it; test builds compare the result with the maps' keys): a column's with the ':'.
struct KeyPart {
  int64_t n;
  uint8_t len;
  char text[24];
  std::string_view view() const { return {text, len}; }
};

// Writes the key of cell (column, row) into `out` (at least 48 bytes); returns its length.
uint8_t joinKey(char* out, const KeyPart& column, const KeyPart& row) {
  std::memcpy(out, column.text, column.len);
  std::memcpy(out + column.len, row.text, row.len);
  return static_cast<uint8_t>(column.len + row.len);
}

// The numbers from `first` on, sorted as text: a key is its column's part and its row's part,
// and ':' is no digit or sign, so two keys compare first by their columns' parts ("12:" against
// "123:" is decided at the ':') and then by their rows' parts.
template <size_t N>
std::array<KeyPart, N> keyParts(int64_t first, bool column) {
  std::array<KeyPart, N> parts;
  for (size_t k = 0; k < N; ++k) {
    KeyPart& p = parts[k];
    p.n = first + static_cast<int64_t>(k);
    char* end = std::to_chars(p.text, p.text + 20, p.n).ptr;
    if (column) *end++ = ':';
    p.len = static_cast<uint8_t>(end - p.text);
  }
  auto byText = [](const KeyPart& a, const KeyPart& b) { return a.view() < b.view(); };
  if (!std::is_sorted(parts.begin(), parts.end(), byText)) {
    std::sort(parts.begin(), parts.end(), byText);
  }
  return parts;
}

// The 19 x 19 cells around the viewer on the surface, in the order of their keys: a felled tree
// shows -1, a regrowing point the seconds left; `emit(column, row, seconds)` gets each cell in
// use, its key being the column's part and then the row's. The grid answers for the cells of the
// world; the few beyond its edge are looked up in the maps.
template <class Emit>
void forSurfaceUsed(const Server& s, Point at, int64_t now, Emit&& emit) REQUIRES(s.mu) {
  const auto& felled = s.world.Felled;
  const auto& harvested = s.world.Harvested;
  if (felled.empty() && harvested.empty()) return;
  const int64_t cx = static_cast<int64_t>(std::trunc(at.X / 5));
  const int64_t cz = static_cast<int64_t>(std::trunc(at.Z / 5));
  constexpr size_t kSide = 2 * kUsedRadius + 1;
  const auto columns = keyParts<kSide>(cx - kUsedRadius, true);
  const auto rows = keyParts<kSide>(cz - kUsedRadius, false);
  const UsedGrid& grid = s.usedGrid;
  for (const KeyPart& column : columns) {
    for (const KeyPart& row : rows) {
      const int64_t i = column.n, j = row.n;
      int64_t seconds = 0;
      if (UsedGrid::holds(i, j)) {
        if (grid.felled(i, j)) {
          seconds = -1;
        } else if (const int64_t until = grid.harvestedUntil(i, j); until > now) {
          seconds = until - now;
        }
      } else {
        char key[48];
        const std::string_view k(key, joinKey(key, column, row));
        auto f = felled.find(k);
        auto h = harvested.find(k);
        if (f != felled.end() && f->second) {
          seconds = -1;
        } else if (h != harvested.end() && h->second > now) {
          seconds = h->second - now;
        }
      }
      if (seconds != 0) emit(column, row, seconds);
    }
  }
}

void collectSurfaceUsed(const Server& s, Point at, int64_t now, std::vector<UsedEntry>& out)
    REQUIRES(s.mu) {
  forSurfaceUsed(s, at, now, [&](const KeyPart& column, const KeyPart& row, int64_t seconds) {
    UsedEntry e;
    e.len = joinKey(e.key, column, row);
    e.seconds = seconds;
    out.push_back(e);
  });
}

// Test builds: the grid must give what searching the maps gives.
void checkUsedAgainstMaps(const Server& s, const Player& viewer, int64_t now,
                          const std::vector<UsedEntry>& found) REQUIRES(s.mu) {
  std::vector<UsedEntry> fromMaps;
  collectSurfaceUsedFromMaps(s, viewer.pos, now, fromMaps);
  auto key = [](const UsedEntry& e) { return std::make_pair(std::string(e.view()), e.seconds); };
  std::vector<std::pair<std::string, int64_t>> a, b;
  for (const UsedEntry& e : found) a.push_back(key(e));
  for (const UsedEntry& e : fromMaps) b.push_back(key(e));
  if (!std::is_sorted(a.begin(), a.end())) {
    nearbyMismatch("the used points around \"" + viewer.Login + "\" are not in key order");
  }
  std::sort(b.begin(), b.end());
  if (a != b) {
    nearbyMismatch("the used points around \"" + viewer.Login +
                   "\" differ from the maps': a change to them bypassed Server::exhaust");
  }
}

// Resource points in use around the viewer, sorted by key for the JSON object.
void collectUsed(const Server& s, const Player& viewer, int64_t now,
                 std::vector<UsedEntry>& out) REQUIRES(s.mu) {
  if (onSurface(viewer.Cave)) {
    collectSurfaceUsed(s, viewer.pos, now, out);
    if (checkingNearby()) checkUsedAgainstMaps(s, viewer, now, out);
  } else {
    for (int i = 0; i < kOreSpots; ++i) {
      std::string key = oreKey(i, viewer.Cave.X, viewer.Cave.Z);
      auto h = s.world.Harvested.find(key);
      if (h == s.world.Harvested.end() || h->second <= now || key.size() > sizeof(UsedEntry::key)) {
        continue;
      }
      UsedEntry e;
      std::memcpy(e.key, key.data(), key.size());
      e.len = static_cast<uint8_t>(key.size());
      e.seconds = h->second - now;
      out.push_back(e);
    }
    std::sort(out.begin(), out.end(),
              [](const UsedEntry& a, const UsedEntry& b) { return a.view() < b.view(); });
  }
}

void writeActors(JsonWriter& w, const Nearby& near) {
  w.beginArray();
  for (size_t n = 0; n < near.actorCount; ++n) {
    writeActorEntry(w, *near.actors[n].owner, static_cast<size_t>(near.actors[n].index));
  }
  w.endArray();
}

void writeCamps(JsonWriter& w, const Player& viewer, const Nearby& near) {
  w.beginArray();
  for (size_t n = 0; n < near.campCount; ++n) {
    writeCampEntry(w, *near.camps[n], relationOf(viewer, *near.camps[n]));
  }
  w.endArray();
}

void writePlayers(JsonWriter& w, const Nearby& near) {
  w.beginArray();
  writePlayerEntries(w, near.players);
  w.endArray();
}

// The "used" object, written member by member straight into one piece: a crowd's answer holds
// hundreds of them. Its keys are written from numbers (resourceKeyInto, oreKey): digits, signs,
// ':' and the letters of "ore", "inf" or "nan", none of which JSON escapes.

// Copies a key's text to p; returns its end. The text lies in a buffer of at least 16 bytes (a
// key part's, a list entry's) and p has room for 16 more: a short one, nearly every key part,
// moves as one piece of 16 rather than by a copy of its own length.
[[gnu::always_inline]] inline char* putKeyText(char* p, std::string_view text) {
  if (text.size() <= 16) [[likely]] {
    std::memcpy(p, text.data(), 16);
  } else {
    std::memcpy(p, text.data(), text.size());
  }
  return p + text.size();
}

// Writes the member "<head><tail>":seconds at p, after a comma unless p is the members' start;
// needs room for the key and 26 bytes more (and putKeyText's 16). Returns the end.
// Inlined into both loops: as a call per member it cost an old world's snapshot a tenth.
[[gnu::always_inline]] inline char* putUsedMember(const char* start, char* p,
                                                  std::string_view head, std::string_view tail,
                                                  int64_t seconds) {
  if (p != start) *p++ = ',';
  *p++ = '"';
  p = putKeyText(p, head);
  if (!tail.empty()) p = putKeyText(p, tail);  // a list's entry has no tail (nor its buffer)
  *p++ = '"';
  *p++ = ':';
  if (seconds == -1) {  // a felled tree: most members of an old world's object
    *p++ = '-';
    *p++ = '1';
    return p;
  }
  return std::to_chars(p, p + 21, seconds).ptr;
}

void writeUsed(JsonWriter& w, const std::vector<UsedEntry>& used) {
  thread_local std::string members;
  members.resize(used.size() * (sizeof(UsedEntry::key) + 26) + 16);
  char* const start = members.data();
  char* p = start;
  for (const UsedEntry& e : used) p = putUsedMember(start, p, e.view(), {}, e.seconds);
  w.beginObject();
  w.rawMembers({start, static_cast<size_t>(p - start)});
  w.endObject();
}

// The "used" object around the viewer. On the surface (a crowd's answer: hundreds of members)
// each member is written as its cell is read, without a list between; test builds also collect
// the list, check it against the maps and compare the bytes.
void writeUsedAround(JsonWriter& w, const Server& s, const Player& viewer, int64_t now)
    REQUIRES(s.mu) {
  if (!onSurface(viewer.Cave)) {
    thread_local std::vector<UsedEntry> used;
    used.clear();
    collectUsed(s, viewer, now, used);
    writeUsed(w, used);
    return;
  }
  constexpr size_t kCells = (2 * kUsedRadius + 1) * (2 * kUsedRadius + 1);
  thread_local std::string members;
  members.resize(kCells * (2 * sizeof(KeyPart::text) + 26) + 16);  // see putUsedMember
  char* const start = members.data();
  char* p = start;
  forSurfaceUsed(s, viewer.pos, now, [&](const KeyPart& column, const KeyPart& row, int64_t sec) {
    p = putUsedMember(start, p, column.view(), row.view(), sec);
  });
  const std::string_view written(start, static_cast<size_t>(p - start));
  if (checkingNearby()) {
    std::vector<UsedEntry> used;
    collectUsed(s, viewer, now, used);
    std::string fromList;
    JsonWriter check(fromList);
    writeUsed(check, used);
    if (fromList != "{" + std::string(written) + "}") {
      nearbyMismatch("the used points written around \"" + viewer.Login +
                     "\" differ from their list");
    }
  }
  w.beginObject();
  w.rawMembers(written);
  w.endObject();
}

void writeOffers(JsonWriter& w, const World& world) {
  std::vector<const Offer*> offers;
  offers.reserve(world.Offers.size());
  for (const auto& [id, o] : world.Offers) offers.push_back(&o);
  std::sort(offers.begin(), offers.end(), [](const Offer* a, const Offer* b) {
    if (a->At != b->At) return a->At > b->At;
    return a->ID < b->ID;
  });
  w.beginArray();
  for (const Offer* o : offers) writeJson(w, *o);
  w.endArray();
}

}  // namespace

Response sendState(Server& s, const Player& viewer, std::string_view notice) {
  const int64_t now = s.unixNow();
  // Kept by the thread, so that a crowd's list of hundreds of players does not grow anew each poll.
  thread_local Nearby near;
  near.players.clear();
  near.actorCount = near.campCount = 0;
  collectNearby(s, viewer, now, near);
  s.usedGrid.sync(s.world);

  // The answer is written into a buffer this thread keeps, which stays in its core's cache from
  // one poll to the next, and then copied out in one go. Written in place, a crowd's answer of
  // 60 KB would fill memory last touched by the I/O thread that sent an earlier one, a cache
  // miss at every line, spread over thousands of small writes.
  thread_local std::string json;
  json.clear();
  // Room for a crowd's answer at once: growing a 40 KB answer step by step copies it four times.
  json.reserve(4096 + 128 * near.players.size() + 320 * near.campCount + 112 * near.actorCount +
               320 * viewer.Units.size());
  JsonWriter w(json);
  w.beginObject();
  w.key("actors");
  writeActors(w, near);
  w.key("buildings");
  writeBuildings(w, viewer);
  w.key("camp");
  writeJson(w, viewer.Camp);
  w.key("camps");
  writeCamps(w, viewer, near);
  w.key("capacity");
  w.integer(capacity(viewer));
  w.key("cave");
  writeJson(w, viewer.Cave);
  w.key("chunk");
  w.integer(kChunkSize);
  w.key("enemy");
  if (viewer.Enemy) {
    writeJson(w, *viewer.Enemy);
  } else {
    w.null();
  }
  w.key("hp");
  w.integer(viewer.HP);
  w.key("level");
  w.integer(viewer.Level);
  w.key("login");
  w.string(viewer.Login);
  w.key("messages");
  writeList(w, viewer.Messages);
  w.key("name");
  w.string(viewer.Display);
  w.key("notice");
  w.string(notice);
  w.key("offers");
  writeOffers(w, s.world);
  w.key("players");
  writePlayers(w, near);
  w.key("pvp");
  w.boolean(viewer.PVP);
  w.key("seed");
  w.integer(s.world.Seed);
  w.key("size");
  w.integer(static_cast<int64_t>(kWorldSize));
  w.key("stock");
  writeJson(w, viewer.Stock);
  w.key("units");
  writeOwnUnits(w, viewer);
  w.key("used");
  writeUsedAround(w, s, viewer, now);
  w.key("version");
  w.string(kVersion);
  w.key("x");
  w.real(viewer.pos.X);
  w.key("z");
  w.real(viewer.pos.Z);
  w.endObject();
  // Copied out into a buffer an earlier answer left once sent, with room for the line feed
  // respond() adds.
  std::string body = answer_buffers::take(json.size() + 1);
  body.append(json);
  // An answer far above a crowd's (a market of thousands of offers) does not stay held.
  if (json.capacity() > kKeptAnswer) std::string().swap(json);
  return respond(200, std::move(body));
}

}  // namespace orvane
