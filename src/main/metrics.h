// What the running server counts for monitoring, and its Prometheus text form for the metrics
// listener (ORVANE_METRICS_ADDR). Counters and histograms live here and are moved by the
// subsystems that see the events (the router, the world file writer, the backup timer); the
// gauges (players, sessions, limiter tables, hashing slots, open connections) are read from the
// Server and the game's HttpServer at scrape time.
//
// Thread safety: every observe* call is lock-free and may run on any thread; render() may run
// at the same time as them (a scrape sees each value as of some moment during the scrape).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "main/prometheus_text.h"
#include "world/server.h"

namespace orvane {

// A histogram with fixed upper bounds; observe() is lock-free.
class Histogram {
 public:
  explicit Histogram(std::vector<double> bounds);
  void observe(double value);
  HistogramValues values() const;

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> buckets_;  // bounds_.size() + 1, the last for +Inf
  std::atomic<double> sum_{0};
};

// The requests answered through one route, by status class and by exact status, and their
// handling time.
struct RouteStats {
  explicit RouteStats(std::string label);
  std::string label;                               // "GET /api/status"; "none" for unrouted
  std::array<std::atomic<uint64_t>, 4> byClass{};  // 2xx, 3xx, 4xx, 5xx
  std::array<std::atomic<uint64_t>, 500> byStatus{};  // statuses 100 to 599
  Histogram latency;
};

// Values read from the server at scrape time.
struct Gauges {
  int64_t playersOnline = 0;
  int64_t accounts = 0;
  int64_t sessions = 0;
  int64_t authLimiters = 0;
  int64_t gameLimiters = 0;
  int64_t readLimiters = 0;
  int64_t hashingBusy = 0;
  uint64_t hashingRefusals = 0;
  int64_t openConnections = 0;
  bool savesFailing = false;  // the last write of the world file failed
};

class Metrics {
 public:
  Metrics();

  // The stats of the route with this label, made on first use; the reference stays valid for
  // the life of the Metrics. Routers call it once per route when they are built.
  RouteStats& route(std::string_view label);
  // One answered request: its status and the seconds the handler took.
  static void observeRequest(RouteStats& route, int status, double seconds);

  // One write of the world file: whether it succeeded, the bytes, the seconds it took and the
  // moment it ended (kept as the last successful save when ok).
  void observeSave(bool ok, size_t bytes, double seconds, Time at);
  // One save that answered `requests` waiting requests at once (group commit).
  void observeSaveBatch(size_t requests);
  // One backup attempt of the backup timer; `at` is kept as the last good one when ok.
  void observeBackup(bool ok, Time at);

  // The chat: a message posted, a post refused (by the reason's label: "muted", "channel",
  // "alliance", "text", "pace"), a message deleted by an administrator.
  void observeChatSent() { chatSent_.fetch_add(1, std::memory_order_relaxed); }
  void observeChatRefused(std::string_view reason);
  void observeChatDeleted() { chatDeleted_.fetch_add(1, std::memory_order_relaxed); }

  // The whole exposition: the counters here and the given gauges.
  std::string render(const Gauges& gauges) const;

 private:
  double startTime_;
  mutable std::mutex routesMu_;  // guards the list, not the stats (those are atomics)
  std::deque<RouteStats> routes_;

  std::atomic<uint64_t> saves_{0}, saveFailures_{0}, saveBytes_{0};
  std::atomic<double> lastSave_{0};
  Histogram saveSeconds_;
  Histogram saveBatch_;
  std::atomic<uint64_t> backups_{0}, backupFailures_{0};
  std::atomic<double> lastBackup_{0};
  std::atomic<uint64_t> chatSent_{0}, chatDeleted_{0};
  std::array<std::atomic<uint64_t>, 5> chatRefused_{};  // by kChatRefusals of metrics.cpp
};

// The process's one Metrics (made on first use, never destroyed).
Metrics& metrics();

// For the world file writer: counts one save that answered `requests` requests in the process's
// Metrics.
void observeSaveBatch(size_t requests);

// Wraps a world file writer so that each write is counted in `m`: saves, failures, bytes,
// duration, and the moment of the last success taken from `now`.
FileWriter countedWriter(FileWriter inner, std::function<Time()> now, Metrics& m = metrics());

// Reads the gauges of `s` under its lock; `openConnections` comes from the game's HttpServer.
Gauges gaugesOf(Server& s, int64_t openConnections) EXCLUDES(s.mu);

}  // namespace orvane
