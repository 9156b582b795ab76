// The JSON form of the world records, shared by world.json and the state snapshot. Which fields a
// record stores, under which keys and in which order, is listed once in record_fields.h; the
// writer, the reader and the finiteness check below all follow those lists.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world/json_writer.h"
#include "world/records.h"
#include "world/side_worker.h"
#include "world/status.h"

namespace orvane {

// Record writers: keys in declared field order, maps sorted by key.
void writeJson(JsonWriter& w, const Point& p);
void writeJson(JsonWriter& w, const Building& b);
void writeJson(JsonWriter& w, const Message& m);
void writeJson(JsonWriter& w, const Enemy& e);
void writeJson(JsonWriter& w, const Offer& o);
void writeJson(JsonWriter& w, const Unit& u);
void writeJson(JsonWriter& w, const Player& p);
void writeJson(JsonWriter& w, const World& world);
void writeJson(JsonWriter& w, const StockTable& stock);
// Whether two points are written the same: coordinates bit for bit (0 and -0 are written
// differently). Decides, with sameBuildings, whether written bytes may be reused.
inline bool sameBits(Point a, Point b) {
  return std::bit_cast<uint64_t>(a.X) == std::bit_cast<uint64_t>(b.X) &&
         std::bit_cast<uint64_t>(a.Z) == std::bit_cast<uint64_t>(b.Z);
}
// Whether two buildings lists are written the same: kinds equal and places sameBits.
bool sameBuildings(const std::vector<Building>& a, const std::vector<Building>& b);
// A player's "buildings" list, from the bytes kept in Player::buildingsForm while the list is
// unchanged.
void writeBuildings(JsonWriter& w, const Player& p);

// A list of records in their stored order.
template <class T>
void writeList(JsonWriter& w, const std::vector<T>& list) {
  w.beginArray();
  for (const T& item : list) writeJson(w, item);
  w.endArray();
}

// The whole world file: compact JSON and one line feed. Returns false (and leaves `out` in an
// unusable state) when a real in the world is not finite.
bool encodeWorld(const World& world, std::string& out);
// The first real of the world, in file order, that is not finite (so that cannot be written), or
// nothing when every real can be written.
std::optional<double> firstNonFiniteReal(const World& world);
// A world file cut into pieces, so that a save can reuse the bytes of every player record that
// did not change since the last save. captureWorld makes it under the server lock; the writer
// hands its pieces to the file writer without the lock. The pieces, one after another, are
// exactly encodeWorld's bytes.
struct WorldImage {
  std::string head;  // {"seed":…,"multiplayer":…,"players":{
  std::vector<std::shared_ptr<const std::string>> players;  // "login":{…} each, in key order
  std::string middle;                                       // },"harvested":
  std::vector<std::shared_ptr<const std::string>> harvested;  // members, chunk by chunk
  std::string between;                                      // ,"felled":
  std::vector<std::shared_ptr<const std::string>> felled;   // members, chunk by chunk
  std::string tail;  // ,"offers":{…},"audit":[…]} and a line feed

  // Replaces `out` with views of the file's bytes, in order; they live as long as the image
  // is left unchanged.
  void pieces(std::vector<std::string_view>& out) const;
  // Replaces `out` with the file's bytes.
  void join(std::string& out) const;
};

// A large map's encoded members (harvested, felled), kept between saves in chunks of consecutive
// entries, so that a capture under the lock re-encodes only the chunks that changed instead of
// thousands of entries. Whatever changes an entry calls touched(key) under the lock. As a safety
// net a capture that finds the chunks' entries summing to another size than the map's encodes
// the whole map anew, as after reset().
class ChunkedForm {
 public:
  void touched(std::string_view key);
  void reset() { chunks_.clear(); }

  // Brings the chunks up to date with `map` and gives their bytes.
  template <class Map>
  void capture(const Map& map, std::vector<std::shared_ptr<const std::string>>& out);

 private:
  struct Chunk {
    std::string first;  // the first key; the first chunk also takes every key before it
    size_t entries = 0;
    std::shared_ptr<const std::string> bytes;  // "key":value,… without braces
    bool stale = false;
  };
  template <class It>
  static void encodeRun(It from, It to, std::vector<Chunk>& out);
  std::vector<Chunk> chunks_;
};

struct MapForms {
  ChunkedForm harvested;
  ChunkedForm felled;
};

// Captures `world` into `image`: encodes the players whose fileForm is empty (storing the new
// form there) and the map chunks that changed; reuses everything else.
// Returns false when a real is not finite; the image is then unusable. With `helper`, a large
// share of changed players is encoded on both threads.
bool captureWorld(World& world, MapForms& maps, WorldImage& image,
                  SideWorker* helper = nullptr);
// Test and sanitizer builds turn this on (CMake option ORVANE_CHECK_SAVES, which links
// tests/check_captures.cpp into every test program); the server itself never does. Then every
// capture re-encodes the whole world and ends the process with "save check: ..." on standard
// error, naming the player, when a reused record differs from its fresh form.
void checkCaptures(bool on);

// Reads a world file over `world` (keys matched without regard to case, unknown keys ignored,
// missing keys keep the current values, null lists and maps read as empty, a lone null changes
// nothing). On failure the error is the parser's reason (without any prefix).
// The whole text's syntax is checked before any value is read, so a damaged file changes nothing
// and its reason is the first syntax fault, even behind an earlier value of the wrong type.
Status decodeWorld(std::string_view text, World& world);

}  // namespace orvane
