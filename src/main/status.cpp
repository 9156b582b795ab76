/*
 * Answers with a small JSON object of world constants, mode flags, the version and a count of
 * players online, changing nothing in the world.
 */
#include <string>

#include "geography/terrain.h"
#include "main/endpoints.h"
#include "world/json_writer.h"
#include "world/player_rules.h"
#include "world/rules.h"

namespace orvane {

Response status(Server& s, Call&) {
  const int64_t now = s.unixNow();
  int64_t players = 0;
  // Counted afresh on each call, with one clock reading so that every player is judged at the same
  // second.
  for (const auto& [login, p] : s.world.Players) {
    if (online(p, now)) ++players;
  }
  const bool lan = s.lan, multiplayer = s.world.Multiplayer;
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("chunkSize");
  w.integer(kChunkSize);
  w.key("lan");
  w.boolean(lan);
  w.key("multiplayer");
  w.boolean(multiplayer);
  w.key("players");
  w.integer(players);
  w.key("version");
  w.string(kVersion);
  w.key("worldSize");
  w.integer(static_cast<int64_t>(kWorldSize));
  w.endObject();
  return respond(200, std::move(out));
}

}  // namespace orvane
