// Writing the stored records, by their field lists: the world file, its cached pieces, and the
// record forms that the state snapshot embeds.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "world/file_bytes.h"
#include "world/record_fields.h"
#include "world/world_file.h"

namespace orvane {

namespace {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
void writeValue(JsonWriter& w, const T& v);

template <class R>
void writeMembers(JsonWriter& w, const R& rec);

// One field of a record: its key and value, an embedded record's members, or nothing for an
// empty optional.
template <class F, class T>
void writeField(JsonWriter& w, const F& f, const T& value) {
  if constexpr (F::embedded) {
    writeMembers(w, value);
  } else if constexpr (IsOptional<typename F::Type>::value) {
    if (value) {
      w.plainKey(f.key);
      writeValue(w, *value);
    }
  } else {
    w.plainKey(f.key);
    writeValue(w, value);
  }
}

// The members of a record, without the braces (an embedded record's go into its owner's object).
template <class R>
void writeMembers(JsonWriter& w, const R& rec) {
  forEachField(rec, [&](const auto& f, const auto& value) { writeField(w, f, value); });
}

template <class T>
void writeValue(JsonWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    w.integer(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.real(v);
  } else if constexpr (StoredRecord<T>) {
    w.beginObject();
    writeMembers(w, v);
    w.endObject();
  } else if constexpr (requires { typename T::mapped_type; }) {
    // Map keys in byte order, as std::map holds them.
    w.beginObject();
    for (const auto& [k, value] : v) {
      w.key(k);
      writeValue(w, value);
    }
    w.endObject();
  } else {
    w.beginArray();
    for (const auto& item : v) writeValue(w, item);
    w.endArray();
  }
}

// Whether a value of type T can hold a real, so that the finiteness check walks only those.
template <class T>
constexpr bool holdsReal() {
  if constexpr (std::is_same_v<T, double>) {
    return true;
  } else if constexpr (StoredRecord<T>) {
    return std::apply(
        [](const auto&... f) {
          return (holdsReal<typename std::decay_t<decltype(f)>::Type>() || ...);
        },
        Fields<T>::list);
  } else if constexpr (IsOptional<T>::value) {
    return holdsReal<typename T::value_type>();
  } else if constexpr (requires { typename T::mapped_type; }) {
    return holdsReal<typename T::mapped_type>();
  } else if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::string>) {
    return holdsReal<typename T::value_type>();
  } else {
    return false;
  }
}

// Finds the first real, in file order, that is not finite.
template <class T>
bool findNonFinite(const T& v, double& bad) {
  if constexpr (!holdsReal<T>()) {
    return false;
  } else if constexpr (std::is_same_v<T, double>) {
    if (std::isfinite(v)) return false;
    bad = v;
    return true;
  } else if constexpr (StoredRecord<T>) {
    return anyField(v, [&](const auto&, const auto& value) { return findNonFinite(value, bad); });
  } else if constexpr (IsOptional<T>::value) {
    return v && findNonFinite(*v, bad);
  } else if constexpr (requires { typename T::mapped_type; }) {
    return std::any_of(v.begin(), v.end(),
                       [&](const auto& entry) { return findNonFinite(entry.second, bad); });
  } else {
    return std::any_of(v.begin(), v.end(),
                       [&](const auto& item) { return findNonFinite(item, bad); });
  }
}

// Players make up nearly all of a large world's bytes. A save holds the server lock while it
// encodes them, so that every other request waits and the second core sits idle: above this many
// players, the side worker (when given) takes a share of them. Below it, waking the helper costs
// more than it saves.
constexpr size_t kParallelPlayers = 256;
// Players per part handed out: small enough that the caller never waits long for the helper's
// last part, large enough that taking a part costs nothing beside encoding it.
constexpr size_t kPlayersPerPart = 16;

// Where a player's "lastSeen" number lies in its encoded form.
struct SeenPlace {
  size_t at = 0;
  size_t length = 0;
};

// One member of the players map: "login":{…}. `reuse`: kept lists may stand in for their
// fresh encoding (false when checking that they still match).
std::shared_ptr<const std::string> encodePlayer(const std::string& login, const Player& p,
                                                bool& ok, SeenPlace* seen = nullptr,
                                                bool reuse = true) {
  auto bytes = std::make_shared<std::string>();
  bytes->reserve(4096);
  appendJsonString(*bytes, login);
  bytes->push_back(':');
  JsonWriter w(*bytes);
  w.beginObject();
  forEachField(p, [&](const auto& f, const auto& value) {
    using F = std::decay_t<decltype(f)>;
    if constexpr (std::is_same_v<typename F::Type, int64_t>) {
      if (seen && f.member == &Player::LastSeen) {
        w.key(f.key);
        seen->at = bytes->size();
        w.integer(value);
        seen->length = bytes->size() - seen->at;
        return;
      }
    } else if constexpr (std::is_same_v<typename F::Type, std::vector<Building>>) {
      if (reuse) {
        w.key(f.key);
        writeBuildings(w, p);
        return;
      }
    }
    writeField(w, f, value);
  });
  w.endObject();
  if (!w.ok()) ok = false;
  return bytes;
}

// A form whose only stale part is the "lastSeen" number, with the current one written in.
std::shared_ptr<const std::string> withLastSeen(Player& p) {
  const std::string& old = *p.fileForm;
  char digits[24];
  const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, p.LastSeen).ptr - digits);
  auto bytes = std::make_shared<std::string>();
  bytes->reserve(old.size() + n - p.seenLength);
  bytes->append(old, 0, p.seenAt);
  bytes->append(digits, n);
  bytes->append(old, p.seenAt + p.seenLength);
  p.seenLength = n;
  p.seenInForm = p.LastSeen;
  return bytes;
}

// Gives every player without a file form a fresh one. False when a real is not finite.
bool encodeStale(PlayerMap& players, SideWorker* helper) {
  std::vector<PlayerMap::value_type*> stale;
  for (auto& entry : players) {
    Player& p = entry.second;
    if (!p.fileForm) {
      stale.push_back(&entry);
    } else if (p.LastSeen != p.seenInForm) {
      p.fileForm = withLastSeen(p);
    }
  }
  std::atomic<bool> ok{true};
  auto encodeRange = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      Player& p = stale[i]->second;
      bool good = true;
      SeenPlace seen;
      auto bytes = encodePlayer(stale[i]->first, p, good, &seen);
      // A record that cannot be written keeps no form, so that every save fails until the bad
      // value is gone.
      if (good) {
        p.fileForm = std::move(bytes);
        p.seenAt = seen.at;
        p.seenLength = seen.length;
        p.seenInForm = p.LastSeen;
      } else {
        ok.store(false, std::memory_order_relaxed);
      }
    }
  };
  if (!helper || stale.size() < kParallelPlayers) {
    encodeRange(0, stale.size());
    return ok.load();
  }
  const size_t parts = (stale.size() + kPlayersPerPart - 1) / kPlayersPerPart;
  helper->share(parts, [&](size_t part) {
    encodeRange(part * kPlayersPerPart, std::min(stale.size(), (part + 1) * kPlayersPerPart));
  });
  return ok.load();
}

std::atomic<bool> checkingCaptures{false};

[[noreturn]] void captureMismatch(const std::string& what) {
  std::fprintf(stderr, "save check: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Re-encodes everything a capture reused and aborts at the first difference, naming the player
// whose record changed without changed().
void checkCapture(const World& world, const WorldImage& image) {
  for (const auto& [login, p] : world.Players) {
    bool good = true;
    auto fresh = encodePlayer(login, p, good, nullptr, false);
    if (p.fileForm && *p.fileForm != *fresh) {
      captureMismatch("the saved form of player \"" + login +
                      "\" differs from its record: a rule changed it without changed()");
    }
  }
  std::string joined, full;
  image.join(joined);
  encodeWorld(world, full);
  if (joined != full) captureMismatch("the captured world differs from a full encode");
}

}  // namespace

void checkCaptures(bool on) { checkingCaptures.store(on); }

bool sameBuildings(const std::vector<Building>& a, const std::vector<Building>& b) {
  auto same = [](const Building& x, const Building& y) {
    return x.Kind == y.Kind && sameBits(x.pos, y.pos);
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

void writeBuildings(JsonWriter& w, const Player& p) {
  Player::BuildingsForm& kept = p.buildingsForm;
  if (!kept.valid || !sameBuildings(kept.of, p.Buildings)) {
    kept.json.clear();
    JsonWriter fresh(kept.json);
    writeValue(fresh, p.Buildings);
    kept.valid = fresh.ok();
    if (!kept.valid) {
      // A real that cannot be written: write the list itself, which fails the writer too.
      writeValue(w, p.Buildings);
      return;
    }
    kept.of = p.Buildings;
  } else if (checkingCaptures.load(std::memory_order_relaxed)) {
    std::string fresh;
    JsonWriter check(fresh);
    writeValue(check, p.Buildings);
    if (fresh != kept.json) {
      captureMismatch("the kept buildings of player \"" + p.Login + "\" differ from its list");
    }
  }
  w.raw(kept.json);
}

void writeJson(JsonWriter& w, const Point& p) { writeValue(w, p); }
void writeJson(JsonWriter& w, const Building& b) { writeValue(w, b); }
void writeJson(JsonWriter& w, const Message& m) { writeValue(w, m); }
void writeJson(JsonWriter& w, const Enemy& e) { writeValue(w, e); }
void writeJson(JsonWriter& w, const Offer& o) { writeValue(w, o); }
void writeJson(JsonWriter& w, const Unit& u) { writeValue(w, u); }
void writeJson(JsonWriter& w, const Player& p) { writeValue(w, p); }
void writeJson(JsonWriter& w, const World& world) { writeValue(w, world); }
void writeJson(JsonWriter& w, const StockTable& stock) { writeValue(w, stock); }

std::optional<double> firstNonFiniteReal(const World& world) {
  double bad = 0;
  if (findNonFinite(world, bad)) return bad;
  return std::nullopt;
}

namespace {

// Lays out chunks of members as one object.
void chunkPieces(std::vector<std::string_view>& out,
                 const std::vector<std::shared_ptr<const std::string>>& chunks) {
  out.push_back("{");
  bool first = true;
  for (const auto& c : chunks) {
    if (c->empty()) continue;
    if (!first) out.push_back(",");
    out.push_back(*c);
    first = false;
  }
  out.push_back("}");
}

void appendMember(std::string& out, const std::string& key, bool value) {
  appendJsonString(out, key);
  out.append(value ? ":true" : ":false");
}

void appendMember(std::string& out, const std::string& key, int64_t value) {
  appendJsonString(out, key);
  char buf[24];
  buf[0] = ':';
  auto r = std::to_chars(buf + 1, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// A chunk holds about this many entries; one that grows to twice as many is split.
constexpr size_t kChunkEntries = 256;

}  // namespace

void ChunkedForm::touched(std::string_view key) {
  if (chunks_.empty()) return;
  // The last chunk whose first key is not after `key`; a key before them all is the first's.
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), key,
                             [](std::string_view k, const Chunk& c) { return k < c.first; });
  if (it != chunks_.begin()) --it;
  it->stale = true;
}

template <class It>
void ChunkedForm::encodeRun(It from, It to, std::vector<Chunk>& out) {
  size_t left = static_cast<size_t>(std::distance(from, to));
  for (It at = from; at != to;) {
    Chunk c;
    c.first = at->first;
    // A run of less than twice the chunk size stays whole: splitting pays only for long runs.
    const size_t take = left < 2 * kChunkEntries ? left : kChunkEntries;
    auto bytes = std::make_shared<std::string>();
    bytes->reserve(take * 24);
    for (size_t i = 0; i < take; ++i, ++at) {
      if (i > 0) bytes->push_back(',');
      appendMember(*bytes, at->first, at->second);
    }
    left -= take;
    c.entries = take;
    c.bytes = std::move(bytes);
    out.push_back(std::move(c));
  }
}

template <class Map>
void ChunkedForm::capture(const Map& map, std::vector<std::shared_ptr<const std::string>>& out) {
  size_t sum = 0;
  for (const Chunk& c : chunks_) {
    if (!c.stale) sum += c.entries;
  }
  if (!chunks_.empty()) {
    std::vector<Chunk> next;
    next.reserve(chunks_.size() + 1);
    for (size_t i = 0; i < chunks_.size(); ++i) {
      Chunk& c = chunks_[i];
      if (!c.stale) {
        next.push_back(std::move(c));
        continue;
      }
      auto from = i == 0 ? map.begin() : map.lower_bound(c.first);
      auto to = i + 1 < chunks_.size() ? map.lower_bound(chunks_[i + 1].first) : map.end();
      const size_t before = next.size();
      encodeRun(from, to, next);
      for (size_t k = before; k < next.size(); ++k) sum += next[k].entries;
      // A chunk left without entries keeps its place (and first key), so that the keys around
      // it still find their chunk.
      if (next.size() == before) {
        Chunk empty;
        empty.first = std::move(c.first);
        empty.bytes = std::make_shared<const std::string>();
        next.push_back(std::move(empty));
      }
    }
    chunks_ = std::move(next);
  }
  if (chunks_.empty() || sum != map.size()) {
    chunks_.clear();
    encodeRun(map.begin(), map.end(), chunks_);
  }
  out.clear();
  out.reserve(chunks_.size());
  for (const Chunk& c : chunks_) out.push_back(c.bytes);
}

void WorldImage::pieces(std::vector<std::string_view>& out) const {
  out.clear();
  out.reserve(2 * players.size() + harvested.size() + felled.size() + 16);
  out.push_back(head);
  for (size_t i = 0; i < players.size(); ++i) {
    if (i > 0) out.push_back(",");
    out.push_back(*players[i]);
  }
  out.push_back(middle);
  chunkPieces(out, harvested);
  out.push_back(between);
  chunkPieces(out, felled);
  out.push_back(tail);
}

void WorldImage::join(std::string& out) const {
  std::vector<std::string_view> all;
  pieces(all);
  out = FileBytes(all).joined();
}

bool captureWorld(World& world, MapForms& maps, WorldImage& image, SideWorker* helper) {
  bool ok = encodeStale(world.Players, helper);

  // The world's own fields are written whole into `head`, with the players map left empty and
  // the two large maps left out; the cut points split it into head, middle, between and tail.
  size_t playersAt = std::string::npos;
  size_t harvestedAt = std::string::npos;
  size_t felledAt = std::string::npos;
  image.head.clear();
  {
    JsonWriter w(image.head);
    w.beginObject();
    forEachField(std::as_const(world), [&](const auto& f, const auto& value) {
      using T = std::decay_t<decltype(value)>;
      w.key(f.key);
      if constexpr (std::is_same_v<T, PlayerMap>) {
        w.beginObject();
        playersAt = image.head.size();
        w.endObject();
      } else if constexpr (std::is_same_v<T, decltype(World::Harvested)>) {
        w.raw({});
        harvestedAt = image.head.size();
      } else if constexpr (std::is_same_v<T, decltype(World::Felled)>) {
        w.raw({});
        felledAt = image.head.size();
      } else {
        writeValue(w, value);
      }
    });
    w.endObject();
    if (!w.ok()) ok = false;
  }
  image.head.push_back('\n');
  image.tail.assign(image.head, felledAt);
  image.between.assign(image.head, harvestedAt, felledAt - harvestedAt);
  image.middle.assign(image.head, playersAt, harvestedAt - playersAt);
  image.head.resize(playersAt);

  image.players.clear();
  image.players.reserve(world.Players.size());
  for (const auto& [login, p] : world.Players) image.players.push_back(p.fileForm);

  maps.harvested.capture(world.Harvested, image.harvested);
  maps.felled.capture(world.Felled, image.felled);

  ok = ok && !std::any_of(image.players.begin(), image.players.end(),
                          [](const auto& p) { return !p; });
  if (ok && checkingCaptures.load(std::memory_order_relaxed)) checkCapture(world, image);
  return ok;
}

bool encodeWorld(const World& world, std::string& out) {
  out.clear();
  // Roughly 3.5 kB per player with content; one allocation instead of a dozen doublings.
  out.reserve(4096 + world.Players.size() * 4096 + world.Felled.size() * 24 +
              world.Harvested.size() * 24);
  JsonWriter w(out);
  writeJson(w, world);
  out.push_back('\n');
  return w.ok();
}

}  // namespace orvane
