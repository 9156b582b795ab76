// The one process-wide record. A Server owns the world and every table that lives beside it for
// the life of the process.
//
// Thread safety: `mu` guards the fields marked GUARDED_BY(mu) and everything reachable from
// `world`; functions that expect it held say REQUIRES(s.mu), and a clang build checks both
// (scripts/test-thread-safety.sh). Take it with `Lock lock(server.mu);` at one place per endpoint
// and hold it until the answer is built. Saves are written by one writer thread without the lock
// (store.h). The injectable sources (clock, random, file writer), `file` and `lan` are set
// before the server is shared and are read-only afterwards; `authSlots` and `saveFailed` are
// thread-safe on their own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "world/chat.h"
#include "world/file_bytes.h"
#include "world/mutex.h"
#include "world/nearby_index.h"
#include "world/news.h"
#include "world/records.h"
#include "world/status.h"
#include "world/thread_annotations.h"
#include "world/used_grid.h"
#include "world/world_file.h"

namespace orvane {

struct session {
  std::string Login;  // lower-case login
  Time Until;         // 12 hours after the login
};

struct limiter {
  Time start{};  // start of the current window; zero = infinitely long ago
  int64_t count = 0;
};

// A limiter table by key. `sweepAfter` is the earliest moment at which one of its entries can
// have a window that ended (allow uses it to drop ended entries from a full table at most once
// per such moment, not on every refused request).
struct LimiterTable : std::unordered_map<std::string, limiter> {
  Time sweepAfter{};
};

// A token bucket over the wall clock: `spent` tokens taken and not yet given back by the refill,
// brought up to date at `last`.
struct pace {
  double spent = 0;
  Time last{};
};

// A counting semaphore. A slot is taken without waiting, or after a short wait in a first-come
// line of at most `line` waiters (a taker without waiting never jumps that line).
class Slots {
 public:
  explicit Slots(int n, int line = 2) : size_(n), line_(line), free_(n) {}
  bool tryTake();
  // Waits up to `wait` for a slot, in line; false at once when the line is full.
  bool takeWithin(std::chrono::milliseconds wait);
  void give();
  int busy() const { return size_ - freeNow_.load(); }     // slots taken right now
  uint64_t refusals() const { return refusals_.load(); }  // takes that found none free
  int waiting() const { return waitingNow_.load(); }      // takers in line right now
  // Holds one slot for a scope; empty when none was free (or none came within `wait`).
  class Hold {
   public:
    explicit Hold(Slots& s) : s_(s.tryTake() ? &s : nullptr) {}
    Hold(Slots& s, std::chrono::milliseconds wait) : s_(s.takeWithin(wait) ? &s : nullptr) {}
    ~Hold() {
      if (s_) s_->give();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    explicit operator bool() const { return s_ != nullptr; }

   private:
    Slots* s_;
  };

 private:
  const int size_;
  const int line_;
  std::mutex m_;
  std::condition_variable cv_;
  int free_;                    // guarded by m_
  std::deque<uint64_t> waiting_;  // the line, by ticket; guarded by m_
  uint64_t nextTicket_ = 0;     // guarded by m_
  std::atomic<int> freeNow_{size_};
  std::atomic<int> waitingNow_{0};
  std::atomic<uint64_t> refusals_{0};
};

// Writes `bytes` to `path` so that the file is replaced whole or not at all.
using FileWriter = std::function<Status(const std::string& path, const FileBytes& bytes)>;

struct SaveQueue;  // the save writer (store.cpp)

struct Server {
  // Injectable sources; tests replace them to control time, chance and the disk.
  std::function<Time()> now = [] { return WallClock::now(); };
  std::function<Steady()> steadyNow = [] { return std::chrono::steady_clock::now(); };
  std::function<int64_t(int64_t n)> random;  // uniform 0..n-1; defaults to randomBelow
  FileWriter writeFile;                      // defaults to atomicRewrite (store.h)
  FileWriter writeChatFile;                  // chat.json; defaults to atomicWrite
  // Starts the save writer's thread (at the first save); tests make it fail.
  std::function<std::thread(std::function<void()>)> startThread = [](std::function<void()> f) {
    return std::thread(std::move(f));
  };
  // Set when the server is opened; the save writer and the router read them without the lock.
  std::string file;  // data folder joined with world.json
  bool lan = false;

  Mutex mu;
  World world GUARDED_BY(mu);
  bool dirty GUARDED_BY(mu) = false;
  std::unordered_map<std::string, session> sessions GUARDED_BY(mu);  // by bearer token
  LimiterTable authLimits GUARDED_BY(mu);  // by client (limiterKey of the address)
  LimiterTable gameLimits GUARDED_BY(mu);  // by login
  // By login: the per-player read routes, counted apart from the game requests.
  LimiterTable readLimits GUARDED_BY(mu);
  pace registrations GUARDED_BY(mu);       // new accounts, world-wide (registration_pace.h)
  // What happened to each player that the snapshot does not tell; memory only (news.h).
  NewsFeed news GUARDED_BY(mu);
  // The chat's channels and mutes, kept in chat.json beside the world file (chat.h).
  ChatLog chat GUARDED_BY(mu);
  Slots authSlots{2};  // at most two password hashings at once
  // Players and camps by place, for the snapshot's nearby lists (nearby_index.h).
  NearbyIndex nearby GUARDED_BY(mu);
  // The harvested and felled maps as the last save encoded them, in chunks; exhaust marks the
  // chunk of the key it changes.
  MapForms mapForms GUARDED_BY(mu);
  // The same two maps by cell, for the snapshot's used points (used_grid.h).
  UsedGrid usedGrid GUARDED_BY(mu);
  // True from a failed save attempt until the next successful one: while it holds, actions and
  // admin actions are refused before they change anything.
  std::atomic<bool> saveFailed{false};
  // Called by the save writer after each write with the number of requests it answered.
  std::function<void(size_t answered)> afterSave;
  // Declared last so that it is destroyed first: its thread reads the fields above.
  std::unique_ptr<SaveQueue> saves;

  Server();
  // Finishes the saves already asked for, then stops the writer.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Current whole Unix second.
  int64_t unixNow() const { return unixSeconds(now()); }
  // A resource point may be taken: not felled and its Harvested second (0 when absent) is not
  // after now.
  bool available(std::string_view key, int64_t now) const REQUIRES(mu);
  // Marks a resource point as taken: "wood" is felled for good, anything else regrows at now+85.
  void exhaust(std::string_view key, std::string_view kind, int64_t now) REQUIRES(mu);
};

}  // namespace orvane
