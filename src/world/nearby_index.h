// Where the players and their camps stand, filed by square cell, so that a poll looks only at the
// players near the viewer instead of walking every account of the world.
//
// The index files each player twice: at its position and at its camp, and keeps beside the others'
// what a snapshot's sight checks read of it (Filing). It is kept with the world under the server
// lock (Server::nearby): whatever adds a player calls added(); whatever moves a player or its
// camp, or changes its cave, last seen time, ban or block calls refile(); and whatever removes
// one calls forget(), before the next poll.
// As a safety net, a query whose index holds another number of players than the world rebuilds
// it first, so that a world filled or replaced wholesale (the load, a test's fixture) needs no
// call. Units are not filed in cells: a unit is listed only when its owner or the owner's camp is
// near, and where a player's units stood is kept beside its filing for a snapshot (UnitSpots).
//
// Each player carries its rank in the map's order, so that the nearby players are put in login
// order by comparing numbers. A new account changes the ranks: added() has the next query file
// everyone anew (accounts are made far less often than polls are answered).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "world/records.h"

namespace orvane {

class NearbyIndex {
 public:
  // A player was added to the world's map: the next query files every player anew.
  void added() { stale_ = true; }
  // Files `p` again as it stands now; nothing when it is not filed.
  void refile(const Player& p);
  // Removes `p`; call before the player leaves the map.
  void forget(const Player& p);
  // Files every player of `players` anew.
  void rebuild(const PlayerMap& players);

  // What the index keeps of a player: the same as the player's own values, since every change
  // to them is filed before the next query. A snapshot decides who is in sight from these,
  // side by side in the index, instead of from the records, each in a map node of its own.
  struct Filing {
    const Player* player;
    Point pos;
    Point camp;
    Point cave;
    int64_t lastSeen;
    bool banned;
    bool blocked;
  };
  static Filing filingOf(const Player& p) {
    return {&p, p.pos, p.Camp, p.Cave, p.LastSeen, p.Banned, p.Blocked};
  }
  // Appends the filing of every player whose position lies within `positionReach` of `at` on both
  // axes or whose camp lies within `campReach`, once each, in the map's order; they stay valid
  // until the index next changes. Rebuilds first after added(), or when the index does not hold
  // as many players as `players`.
  void near(const PlayerMap& players, Point at, double positionReach, double campReach,
            std::vector<const Filing*>& out);
  // Calls `visit(filing)` for the players near() would list, in the same order, while it returns
  // true; once it returns false, only for the rest of them whose position lies within
  // `narrowReach` (at most `positionReach`) of `at` on both axes. A snapshot whose capped lists
  // are full needs only the players close enough to be seen themselves: in a crowd, a fraction
  // of those within the widest sights.
  template <class Visit>
  void visitNear(const PlayerMap& players, Point at, double positionReach, double campReach,
                 double narrowReach, Visit&& visit) {
    visitNear(players, at, positionReach, campReach, narrowReach, visit,
              [&](const Filing& f) {
                if (std::fabs(f.pos.X - at.X) < narrowReach &&
                    std::fabs(f.pos.Z - at.Z) < narrowReach) {
                  visit(f);
                }
              });
  }
  // The same, but once `visit` returns false, `narrow(filing)` gets every player filed in the
  // cells within `narrowReach` (those that visitNear above would visit and some beyond): the
  // caller tests the reach itself, and so can test it without a branch.
  template <class Visit, class Narrow>
  void visitNear(const PlayerMap& players, Point at, double positionReach, double campReach,
                 double narrowReach, Visit&& visit, Narrow&& narrow);

  // Where a player's units stood when its record had counted `changes` changes (every change to
  // a unit is followed by Player::changed(), as the saves require), kept by rank beside the
  // filings. A snapshot that looks for a player's units near the viewer reads these, side by
  // side, instead of the units themselves, each in a record of its own, and reads the exact
  // place only of those that come close; it writes them anew when the count has moved.
  static constexpr size_t kSpots = 12;  // a full squad
  struct UnitSpots {
    const Player* player = nullptr;  // whose, or nobody's yet
    uint64_t changes = 0;
    size_t count = 0;            // the squad's size then; the first kSpots units are kept
    float x[kSpots], z[kSpots];  // NaN where a float would not hold the place closely enough
  };
  // The spots kept beside `f`, a filing near() or visitNear() gave, as they were last written.
  UnitSpots& spotsOf(const Filing& f) {
    return spots_[static_cast<size_t>(&f - filings_.data())];
  }

  // Whether near() gives players in the order of their logins as well: the map's order, unless a
  // world file held a record whose login differs from its key. Set by each rebuild (logins
  // never change, and a new account has the next query rebuild).
  bool inLoginOrder() const { return loginOrder_; }

  // Whether every player of `players`, and no other, is filed as it stands now (its filing equal
  // to its values, places bit for bit); else the login of the first one that is not (empty when
  // the index holds players that left). A rebuild that near() has still to make counts as done.
  bool matches(const PlayerMap& players, std::string& stray) const;

 private:
  struct Filed {
    uint32_t position;
    uint32_t camp;
    uint32_t rank;  // in the map's order
  };
  using Cells = std::vector<std::vector<uint32_t>>;  // the ranks filed in each cell
  static uint32_t cellOf(Point p);
  static void drop(Cells& cells, uint32_t cell, uint32_t rank);
  void mark(const Cells& cells, Point at, double reach, std::vector<uint64_t>& marks);
  // Whether a query may run: rebuilds first when the index is behind the map; false when it
  // holds nothing.
  bool ready(const PlayerMap& players);
  std::vector<Filing> filings_;          // by rank (player null: forgotten)
  std::vector<UnitSpots> spots_;         // by rank
  std::vector<uint64_t> seen_;           // a query's marks by rank; all clear between queries
  std::vector<uint64_t> close_;          // visitNear()'s marks within the narrow reach; as well

  Cells positions_;
  Cells camps_;
  std::unordered_map<const Player*, Filed> filed_;
  bool stale_ = false;
  bool loginOrder_ = true;
};

template <class Visit, class Narrow>
void NearbyIndex::visitNear(const PlayerMap& players, Point at, double positionReach,
                            double campReach, double narrowReach, Visit&& visit,
                            Narrow&& narrow) {
  if (!ready(players)) return;
  // Each player found (once or twice: at its position and at its camp) marks its rank; reading
  // the marks in order gives the players in the map's order, without sorting what the cells hold
  // and without walking the map, whose nodes lie all over the heap, even when a crowd fills
  // every cell in reach. The cells reach further than asked: the filings, side by side in rank
  // order, leave out the rest without touching their players.
  mark(positions_, at, positionReach, seen_);
  mark(camps_, at, campReach, seen_);
  auto within = [&](Point p, double reach) {
    return std::fabs(p.X - at.X) < reach && std::fabs(p.Z - at.Z) < reach;
  };
  size_t word = 0;
  for (bool wide = true; wide && word < seen_.size(); ++word) {
    uint64_t bits = seen_[word];
    seen_[word] = 0;
    while (bits != 0) {
      const Filing& f = filings_[word * 64 + static_cast<size_t>(std::countr_zero(bits))];
      bits &= bits - 1;
      if (!(within(f.pos, positionReach) || within(f.camp, campReach)) || visit(f)) continue;
      // Marked only now: a snapshot whose lists never fill pays nothing for them.
      wide = false;
      mark(positions_, at, narrowReach, close_);
      // The words behind were read already: their new marks are cleared unread.
      std::fill_n(close_.begin(), word, uint64_t{0});
      bits &= close_[word];
      close_[word] = 0;
      while (bits != 0) {
        narrow(filings_[word * 64 + static_cast<size_t>(std::countr_zero(bits))]);
        bits &= bits - 1;
      }
    }
  }
  for (; word < seen_.size(); ++word) {
    uint64_t bits = close_[word];
    seen_[word] = 0;
    close_[word] = 0;
    while (bits != 0) {
      narrow(filings_[word * 64 + static_cast<size_t>(std::countr_zero(bits))]);
      bits &= bits - 1;
    }
  }
}

// Test and sanitizer builds turn this on (with checkCaptures, see world_file.h): then every
// snapshot also walks the whole world and ends the process with "nearby check: ..." on standard
// error when the index left someone out or a player changed without refile(). The snapshot's
// reused entries of other players are checked under the same switch (main/view_forms.h).
void checkNearby(bool on);
bool checkingNearby();

}  // namespace orvane
