// The moments the news feed records (news.h), one function each, called by the rules right
// after the change they tell of, with the world lock held. They change nothing in the world.
#pragma once

#include <cstdint>
#include <string_view>

#include "world/records.h"
#include "world/server.h"

namespace orvane {

// `actor` changed its relation entry for `other` from `before`: an alliance offered, made,
// ended, or an offer withdrawn is told to `other`. Nothing is told when the entry's "invite"
// did not come or go.
void tellRelation(Server& s, const Player& actor, const Player& other, std::string_view before,
                  int64_t now) REQUIRES(s.mu);
// A duel blow knocked `loser` out: each is told the other's name.
void tellDuel(Server& s, const Player& winner, const Player& loser, int64_t now) REQUIRES(s.mu);
// `taker` took offer `o`: its owner is told who, and what moved.
void tellOfferTaken(Server& s, const Offer& o, const Player& taker, int64_t now) REQUIRES(s.mu);
// What an administrator's action may change that is told only when it did change, taken before
// the action: whether play was open, and the target's (null for "multiplayer") ban and block.
struct AdminBefore {
  bool open = true, banned = false, blocked = false;
};
AdminBefore adminBefore(const Server& s, const Player* target) REQUIRES(s.mu);
// An administrator's accepted action: a gift, a message, a lifted ban or block, a new password
// is told to its target; a pause or a resume of play to everyone. Other kinds are not told, and
// `target` is not read for them.
void tellAdminAction(Server& s, const AdminInput& in, const Player* target,
                     const AdminBefore& before, int64_t now) REQUIRES(s.mu);

}  // namespace orvane
