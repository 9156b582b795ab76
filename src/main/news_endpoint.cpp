// GET /api/news: what a player must be told that the state snapshot does not carry. Read-only
// and small, for the client to ask beside its polls:
//   - "relations": every player with an alliance entry to or from the reader, from the world
//     itself (so an invite is seen wherever the reader stands, and after a restart);
//   - "cooldowns": the stored moments of rest, post raid and camp defence as absolute Unix
//     seconds, with the server's "now";
//   - "events": the feed's events after the reader's cursor (news.h), and "next", the cursor to
//     send back as ?since= next time.
#include <charconv>
#include <string>
#include <string_view>

#include "main/endpoints.h"
#include "world/json_writer.h"
#include "world/player_rules.h"
#include "world/rules.h"
#include "world/text.h"
#include "world/world_file.h"

namespace orvane {

std::string queryValue(std::string_view target, std::string_view name) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) != name || eq == std::string_view::npos) continue;
    return percentDecode(pair.substr(eq + 1)).value_or("");
  }
  return {};
}

namespace {

// The seq a cursor "<instance>:<seq>" stands for: 0 (from the start) for a missing or foreign
// cursor, one of an earlier process, or one ahead of this feed.
uint64_t cursorSeq(std::string_view cursor, std::string_view instance, uint64_t last) {
  if (!cursor.starts_with(instance) || cursor.size() <= instance.size() + 1 ||
      cursor[instance.size()] != ':') {
    return 0;
  }
  std::string_view digits = cursor.substr(instance.size() + 1);
  uint64_t seq = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seq);
  if (ec != std::errc() || end != digits.data() + digits.size() || seq > last) return 0;
  return seq;
}

void writeEvent(JsonWriter& w, const NewsEvent& e) {
  w.beginObject();
  if (!e.item.empty()) {
    w.key("amount");
    w.integer(e.amount);
  }
  w.key("at");
  w.integer(e.at);
  if (!e.id.empty()) {
    w.key("id");
    w.string(e.id);
  }
  if (!e.item.empty()) {
    w.key("item");
    w.string(e.item);
  }
  w.key("kind");
  w.string(e.kind);
  if (!e.who.empty()) {
    w.key("name");
    w.string(e.name);
  }
  if (!e.want.empty()) {
    w.key("price");
    w.integer(e.price);
  }
  w.key("seq");
  w.integer(static_cast<int64_t>(e.seq));
  if (!e.want.empty()) {
    w.key("want");
    w.string(e.want);
  }
  if (!e.who.empty()) {
    w.key("who");
    w.string(e.who);
  }
  w.endObject();
}

// Players with an entry for the reader, or for whom the reader has one; banned ones are gone
// from the game and left out, as in the snapshot's camps.
void writeRelations(JsonWriter& w, const Server& s, const Player& reader) REQUIRES(s.mu) {
  w.key("relations");
  w.beginArray();
  for (const auto& [login, other] : s.world.Players) {  // sorted by login
    if (&other == &reader || other.Banned) continue;
    const std::string_view rel = relationOf(reader, other);
    if (rel.empty()) continue;
    w.beginObject();
    w.key("camp");
    writeJson(w, other.Camp);
    w.key("login");
    w.string(other.Login);
    w.key("name");
    w.string(other.Display);
    w.key("relation");
    w.string(rel);
    w.endObject();
  }
  w.endArray();
}

}  // namespace

Response news(Server& s, Call& c) {
  const Player& p = *c.player;
  const int64_t now = s.unixNow();
  const std::string instance = s.news.instance();
  const uint64_t last = s.news.last();
  const uint64_t since = cursorSeq(queryValue(c.req.target, "since"), instance, last);

  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("cooldowns");
  w.beginObject();
  w.key("defence");
  w.integer(p.NextDefense);
  w.key("raid");
  w.integer(p.LastRaid + kPostRaidPause);
  w.key("rest");
  w.integer(p.LastRest + kRestPause);
  w.endObject();
  w.key("events");
  w.beginArray();
  for (const NewsEvent* e : s.news.after(p.Login, since)) writeEvent(w, *e);
  w.endArray();
  w.key("next");
  w.string(instance + ":" + std::to_string(last));
  w.key("now");
  w.integer(now);
  writeRelations(w, s, p);
  w.endObject();
  return respond(200, std::move(out));
}

}  // namespace orvane
