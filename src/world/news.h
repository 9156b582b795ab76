// The news feed: what happened to a player that the state snapshot does not tell (an alliance
// offered, made or ended by someone else, an administrator's change to the camp, a lost duel,
// a taken offer) and what happened to everyone (play paused and resumed). The rules record an
// event at the moment it happens; the per-player read route (GET /api/news) hands out the events
// after the reader's cursor.
//
// Memory only: the feed is not part of the world file, and a restart loses it. It holds at most
// kPerPlayer events per player and kWorldWide world-wide ones; older ones are dropped. A Server
// holds one, guarded by its world lock like the world.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct NewsEvent {
  uint64_t seq = 0;    // set by the feed: grows by one with every event of the process
  int64_t at = 0;      // Unix seconds
  std::string kind;    // "invited", "allianceMade", "gift", "paused", ... (see news_endpoint)
  std::string who;     // the other player's login, when another player did it
  std::string name;    // that player's display name
  std::string item;    // an item kind (a gift, or what an offer gave)
  int64_t amount = 0;  // its amount
  std::string want;    // what a taken offer asked for
  int64_t price = 0;   // and how much of it
  std::string id;      // the taken offer's id
};

class NewsFeed {
 public:
  static constexpr size_t kPerPlayer = 32;
  static constexpr size_t kWorldWide = 16;

  // Records an event for the player with this login.
  void tell(std::string_view login, NewsEvent e);
  // Records an event for every player.
  void tellEveryone(NewsEvent e);
  // Drops every event of a login, for an account that goes away.
  void forget(std::string_view login);

  // The events for `login` with a seq above `cursor`, the world-wide ones included, oldest first.
  std::vector<const NewsEvent*> after(std::string_view login, uint64_t cursor) const;
  // The seq of the newest event of the process, 0 before the first.
  uint64_t last() const { return seq_; }
  // A random text drawn once per feed: a cursor made by another process (before a restart)
  // names another instance and is read as "from the start".
  const std::string& instance();

 private:
  uint64_t seq_ = 0;
  std::string instance_;
  std::map<std::string, std::deque<NewsEvent>, std::less<>> players_;
  std::deque<NewsEvent> everyone_;
};

}  // namespace orvane
