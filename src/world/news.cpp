/*
 * Stamps events from one shared counter into bounded queues, one per login plus one for everybody,
 * and merges the two relevant queues by that stamp when a reader asks.
 */
#include "world/news.h"

#include <algorithm>

#include "world/random.h"

namespace orvane {

namespace {

void push(std::deque<NewsEvent>& list, NewsEvent e, size_t limit) {
  list.push_back(std::move(e));
  while (list.size() > limit) list.pop_front();
}

}  // namespace

void NewsFeed::tell(std::string_view login, NewsEvent e) {
  // Incrementing first makes the first seq 1, so cursor 0 selects everything still held.
  e.seq = ++seq_;
  auto it = players_.find(login);
  if (it == players_.end()) {
    it = players_.emplace(std::string(login), std::deque<NewsEvent>{}).first;
  }
  push(it->second, std::move(e), kPerPlayer);
}

void NewsFeed::tellEveryone(NewsEvent e) {
  e.seq = ++seq_;
  push(everyone_, std::move(e), kWorldWide);
}

void NewsFeed::forget(std::string_view login) {
  auto it = players_.find(login);
  if (it != players_.end()) players_.erase(it);
}

// The pointers refer into the feed's own deques, so use them before a later tell, tellEveryone or
// forget drops those events.
std::vector<const NewsEvent*> NewsFeed::after(std::string_view login, uint64_t cursor) const {
  std::vector<const NewsEvent*> out;
  auto newer = [&](const std::deque<NewsEvent>& list) {
    // Each list is in seq order, so only its tail can be newer.
    auto first = std::upper_bound(list.begin(), list.end(), cursor,
                                  [](uint64_t s, const NewsEvent& e) { return s < e.seq; });
    for (auto i = first; i != list.end(); ++i) out.push_back(&*i);
  };
  auto it = players_.find(login);
  if (it != players_.end()) newer(it->second);
  const size_t own = out.size();
  newer(everyone_);
  // Both halves are already in seq order: own 3, 7 and shared 5 become 3, 5, 7.
  std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(own), out.end(),
                     [](const NewsEvent* a, const NewsEvent* b) { return a->seq < b->seq; });
  return out;
}

const std::string& NewsFeed::instance() {
  // Drawn on the first call, then kept.
  if (instance_.empty()) instance_ = hexEncode(randBytes(4));
  return instance_;
}

}  // namespace orvane
