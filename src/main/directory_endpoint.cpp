// GET /api/players: the player directory. Every player but the reader, as one compact row each,
// so that the client can mark every camp on its world map and list players beyond sight:
//
//   {"columns":["login","name","level","online","x","z","relation"],
//    "players":[["bob","Bob",3,true,812.5,377.5,"ally"], ...]}
//
// x and z are the camp's centre; relation is the reader's relation to that player as the
// snapshot names it ("invite", "incoming", "ally", or "" for none). Banned players are gone from
// the game and left out; administrators are not players and are left out too. Rows are sorted by
// login. At 2000 accounts the answer is about 100 KB (bench/social_bench).
#include <string>

#include "main/endpoints.h"
#include "world/player_rules.h"
#include "world/json_writer.h"

namespace orvane {

Response directory(Server& s, Call& c) {
  const Player& reader = *c.player;
  const int64_t now = s.unixNow();
  std::string out;
  out.reserve(64 * s.world.Players.size() + 128);
  JsonWriter w(out);
  w.beginObject();
  w.key("columns");
  w.beginArray();
  for (const char* column : {"login", "name", "level", "online", "x", "z", "relation"}) {
    w.string(column);
  }
  w.endArray();
  w.key("players");
  w.beginArray();
  for (const auto& [login, p] : s.world.Players) {  // sorted by login
    if (&p == &reader || p.Banned || p.Admin) continue;
    w.beginArray();
    w.string(p.Login);
    w.string(p.Display);
    w.integer(p.Level);
    w.boolean(online(p, now));
    w.real(p.Camp.X);
    w.real(p.Camp.Z);
    w.string(relationOf(reader, p));
    w.endArray();
  }
  w.endArray();
  w.endObject();
  return respond(200, std::move(out));
}

}  // namespace orvane
