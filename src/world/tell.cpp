/*
 * Turns changes in the game into news events for the players they concern. Small builders fill the
 * common fields; the tell functions choose a kind and a recipient and hand the event to s.news.
 * Some news depends on comparing the state before a change with the state after it, so adminBefore
 * has to run before the admin action is applied.
 */
#include "world/tell.h"

#include <string>

namespace orvane {

namespace {

NewsEvent event(std::string_view kind, int64_t now) {
  NewsEvent e;
  e.kind = kind;
  e.at = now;
  return e;
}

// Here who is the other party named in the event, not the player who receives it.
NewsEvent byPlayer(std::string_view kind, const Player& who, int64_t now) {
  NewsEvent e = event(kind, now);
  e.who = who.Login;
  e.name = who.Display;
  return e;
}

bool invites(const Player& from, const Player& to) {
  auto it = from.Relations.find(to.Login);
  return it != from.Relations.end() && it->second == "invite";
}

}  // namespace

void tellRelation(Server& s, const Player& actor, const Player& other, std::string_view before,
                  int64_t now) {
  // The actor's record must already hold the new relation, since only the old one is passed in.
  const bool was = before == "invite", is = invites(actor, other);
  if (was == is) return;
  // The other side's standing invite decides the kind: a new invite that meets one is
  // allianceMade, and taking an invite back while the other stands is allianceEnded.
  const bool answered = invites(other, actor);
  std::string_view kind = is ? (answered ? "allianceMade" : "invited")
                             : (answered ? "allianceEnded" : "inviteWithdrawn");
  s.news.tell(other.Login, byPlayer(kind, actor, now));
}

void tellDuel(Server& s, const Player& winner, const Player& loser, int64_t now) {
  s.news.tell(loser.Login, byPlayer("duelLost", winner, now));
  s.news.tell(winner.Login, byPlayer("duelWon", loser, now));
}

void tellOfferTaken(Server& s, const Offer& o, const Player& taker, int64_t now) {
  NewsEvent e = byPlayer("offerTaken", taker, now);
  e.id = o.ID;
  e.item = o.Give;
  e.amount = o.Amount;
  e.want = o.Want;
  e.price = o.Price;
  s.news.tell(o.Owner, std::move(e));
}

AdminBefore adminBefore(const Server& s, const Player* target) {
  AdminBefore b;
  b.open = s.world.Multiplayer;
  if (target) {
    b.banned = target->Banned;
    b.blocked = target->Blocked;
  }
  return b;
}

void tellAdminAction(Server& s, const AdminInput& in, const Player* target,
                     const AdminBefore& before, int64_t now) {
  if (in.Kind == "multiplayer") {
    if (in.Enabled != before.open)
      s.news.tellEveryone(event(in.Enabled ? "resumed" : "paused", now));
    return;
  }
  NewsEvent e;
  if (in.Kind == "grant") {
    e = event("gift", now);
    e.item = in.Item;
    e.amount = in.Amount;
  } else if (in.Kind == "message") {
    e = event("message", now);
  } else if (in.Kind == "password") {
    e = event("passwordReset", now);
  } else if (in.Kind == "ban" && !in.Enabled && before.banned) {
    // A banned or blocked player cannot read the feed; it learns of the end of it.
    e = event("unbanned", now);
  } else if (in.Kind == "block" && !in.Enabled && before.blocked) {
    e = event("unblocked", now);
  } else {
    // Reached by any other kind, by a ban or block being set, and by lifting one that was not in
    // force.
    return;
  }
  if (target) s.news.tell(target->Login, std::move(e));
}

}  // namespace orvane
