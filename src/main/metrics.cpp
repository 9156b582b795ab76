/*
 * Counts events as they happen and turns them into Prometheus text on request. The observe calls
 * only add to relaxed atomics, so they never wait for a scrape or for each other. A scrape first
 * has gaugesOf copy the server's live numbers under the server lock, then render writes those
 * together with the counters kept here. routesMu_ guards the list of routes alone: code that
 * counts keeps the reference it got from route() and does not touch the lock again. Label tables
 * and counter arrays are matched by position, so both must change together.
 */
#include "main/metrics.h"

#include <algorithm>
#include <chrono>

#include "main/connection_cap.h"
#include "world/player_rules.h"
#include "world/rules.h"

namespace orvane {

namespace {

// Handling time of one request, in seconds: from a cached poll to a world save on a slow disk.
const std::vector<double> kLatencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                            0.05,   0.1,   0.25,   0.5,   1,    2.5};
// One world file write, in seconds.
const std::vector<double> kSaveBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                         0.1,   0.25,   0.5,   1,    2.5,   5};
// Requests answered by one save.
const std::vector<double> kBatchBounds = {1, 2, 4, 8, 16, 32, 64, 128};

// Index c here names RouteStats::byClass[c], so the order must match the class computed in
// observeRequest.
constexpr std::string_view kClasses[] = {"2xx", "3xx", "4xx", "5xx"};

// The reasons a chat post is refused for, in the order of Metrics::chatRefused_.
constexpr std::string_view kChatRefusals[] = {"muted", "channel", "alliance", "text", "pace"};

// Keeps the fraction of a second: a time 1500 ms after the epoch gives 1.5.
double unixSecondsOf(Time t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

}  // namespace

// bounds_ is declared before buckets_ in the class, so its size is already known when the array is
// allocated. The extra slot takes values above the last bound. The bounds must be in ascending
// order, because observe() does a binary search on them.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), buckets_(new std::atomic<uint64_t>[bounds_.size() + 1]) {
  for (size_t i = 0; i <= bounds_.size(); ++i) buckets_[i] = 0;
}

void Histogram::observe(double value) {
  // Finds the first bound that is not below the value, so a value equal to a bound counts in that
  // bound's bucket, as Prometheus's inclusive "le" wants. With kBatchBounds, 3 and 4 both give
  // index 2 (bound 4), while 200 gives index 8, the slot past the last bound.
  size_t i = std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

// Buckets are copied one by one, each with its own count and not yet cumulative. An observe()
// running meanwhile may show up in a bucket but not in the sum, or the other way round.
HistogramValues Histogram::values() const {
  HistogramValues h;
  h.bounds = bounds_;
  h.buckets.resize(bounds_.size() + 1);
  for (size_t i = 0; i <= bounds_.size(); ++i)
    h.buckets[i] = buckets_[i].load(std::memory_order_relaxed);
  h.sum = sum_.load(std::memory_order_relaxed);
  return h;
}

RouteStats::RouteStats(std::string l) : label(std::move(l)), latency(kLatencyBounds) {}

// The start time is the moment of construction, which for metrics() is its first call.
Metrics::Metrics()
    : startTime_(unixSecondsOf(WallClock::now())),
      saveSeconds_(kSaveBounds),
      saveBatch_(kBatchBounds) {}

// A linear search under the lock, meant for setup and not for each request. The same label gives
// the same entry again, so two callers with one label share their counts.
RouteStats& Metrics::route(std::string_view label) {
  std::lock_guard<std::mutex> lock(routesMu_);
  for (auto& r : routes_) {
    if (r.label == label) return r;
  }
  // A deque leaves its elements in place when it grows at the end, which keeps references handed
  // out earlier valid. A vector would have to move them, and the atomics inside cannot be moved.
  return routes_.emplace_back(std::string(label));
}

void Metrics::observeRequest(RouteStats& route, int status, double seconds) {
  // Each status lands in one of four classes: 304 gives 1, 404 gives 2, 503 gives 3. Anything
  // below 300 counts as 2xx, a 1xx status included, and anything from 500 up as 5xx.
  size_t cls = status < 300 ? 0 : status < 400 ? 1 : status < 500 ? 2 : 3;
  route.byClass[cls].fetch_add(1, std::memory_order_relaxed);
  // Keeps the index inside the 500 slots: 404 goes to slot 304. A status outside the range still
  // counts in its class and in the latency.
  if (status >= 100 && status <= 599) {
    route.byStatus[size_t(status - 100)].fetch_add(1, std::memory_order_relaxed);
  }
  route.latency.observe(seconds);
}

void Metrics::observeSave(bool ok, size_t bytes, double seconds, Time at) {
  saves_.fetch_add(1, std::memory_order_relaxed);
  saveSeconds_.observe(seconds);
  // A failed write counts as a save and in the durations, but adds no bytes and leaves the time of
  // the last good save as it was.
  if (!ok) {
    saveFailures_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  saveBytes_.fetch_add(bytes, std::memory_order_relaxed);
  lastSave_.store(unixSecondsOf(at), std::memory_order_relaxed);
}

void Metrics::observeSaveBatch(size_t requests) { saveBatch_.observe(double(requests)); }

void Metrics::observeBackup(bool ok, Time at) {
  backups_.fetch_add(1, std::memory_order_relaxed);
  // As with saves, a failure leaves the last good moment untouched, so the age of the newest
  // backup keeps growing.
  if (!ok) {
    backupFailures_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  lastBackup_.store(unixSecondsOf(at), std::memory_order_relaxed);
}

// The position of the reason in kChatRefusals picks the counter. A label that is not in the list
// counts nothing.
void Metrics::observeChatRefused(std::string_view reason) {
  for (size_t i = 0; i < std::size(kChatRefusals); ++i) {
    if (kChatRefusals[i] == reason) chatRefused_[i].fetch_add(1, std::memory_order_relaxed);
  }
}

// The text format wants all samples of a family in one group under its type and help, so each
// family is opened once and its samples follow directly.
std::string Metrics::render(const Gauges& g) const {
  std::string out;
  out.reserve(16 * 1024);
  PrometheusText w(out);
  auto counter = [&](std::string_view name, std::string_view help, uint64_t v) {
    w.family(name, "counter", help);
    w.sample(name, {}, v);
  };
  // `v` is auto because gauges come both as integers and as doubles; the counter helper takes just
  // uint64_t.
  auto gauge = [&](std::string_view name, std::string_view help, auto v) {
    w.family(name, "gauge", help);
    w.sample(name, {}, v);
  };

  w.family("orvane_build_info", "gauge", "The server's version; always 1.");
  w.sample("orvane_build_info", {{"version", kVersion}}, int64_t{1});
  gauge("process_start_time_seconds", "Start time of the process since the Unix epoch in seconds.",
        startTime_);

  {
    // Held while the list is walked, since route() may add to it. The block ends the lock before
    // the remaining families are written.
    std::lock_guard<std::mutex> lock(routesMu_);
    w.family("orvane_http_requests_total", "counter",
             "HTTP requests answered, by route and status class.");
    for (const auto& r : routes_) {
      // Classes with a count of 0 are written too, so each series exists from the first scrape
      // after its route was made.
      for (size_t c = 0; c < std::size(kClasses); ++c) {
        w.sample("orvane_http_requests_total", {{"route", r.label}, {"code", kClasses[c]}},
                 r.byClass[c].load(std::memory_order_relaxed));
      }
    }
    // The classes above stay for the alerts built on them; this tells 429 from 503.
    w.family("orvane_http_responses_total", "counter",
             "HTTP requests answered, by route and exact status; statuses not yet answered are "
             "left out.");
    // A second pass over the routes, because mixing this family's samples into the loop above
    // would split both families.
    for (const auto& r : routes_) {
      for (size_t i = 0; i < r.byStatus.size(); ++i) {
        uint64_t n = r.byStatus[i].load(std::memory_order_relaxed);
        // Without this test each route would add 500 lines, nearly all of them 0. Slot 329, once
        // counted, is written as status "429".
        if (n > 0) {
          w.sample("orvane_http_responses_total",
                   {{"route", r.label}, {"status", std::to_string(100 + i)}}, n);
        }
      }
    }
    w.family("orvane_http_request_duration_seconds", "histogram",
             "Time to make the answer of an HTTP request, by route.");
    for (const auto& r : routes_) {
      w.histogram("orvane_http_request_duration_seconds", {{"route", r.label}}, r.latency.values());
    }
  }
  gauge("orvane_http_open_connections", "Open connections to the game port.", g.openConnections);
  {
    const ConnectionCounts& c = connectionCounts();
    w.family("orvane_http_refused_connections_total", "counter",
             "New connections to the game port closed at once, by the cap that was reached.");
    w.sample("orvane_http_refused_connections_total", {{"cap", "total"}}, c.refusedTotal.load());
    w.sample("orvane_http_refused_connections_total", {{"cap", "address"}},
             c.refusedAddress.load());
    counter("orvane_http_idle_closed_connections_total",
            "Connections waiting for a request that were closed to make room for a new one.",
            c.idleClosed.load());
  }

  counter("orvane_saves_total", "Writes of the world file, failed ones included.", saves_.load());
  counter("orvane_save_failures_total", "Writes of the world file that failed.",
          saveFailures_.load());
  counter("orvane_save_written_bytes_total", "Bytes of world file written by successful saves.",
          saveBytes_.load());
  w.family("orvane_save_duration_seconds", "histogram", "Time to write the world file.");
  w.histogram("orvane_save_duration_seconds", {}, saveSeconds_.values());
  w.family("orvane_save_batch_requests", "histogram",
           "Requests answered by one save of the world.");
  w.histogram("orvane_save_batch_requests", {}, saveBatch_.values());
  gauge("orvane_saves_failing",
        "1 while the last write of the world file failed (changes wait in memory), else 0.",
        int64_t{g.savesFailing ? 1 : 0});
  gauge("orvane_last_save_success_timestamp_seconds",
        "Time of the last successful save since the Unix epoch; 0 before the first.",
        lastSave_.load());

  counter("orvane_backups_total", "Backups of the world file, failed ones included.",
          backups_.load());
  counter("orvane_backup_failures_total", "Backups of the world file that failed.",
          backupFailures_.load());
  gauge("orvane_last_backup_success_timestamp_seconds",
        "Time of the last successful backup since the Unix epoch; 0 before the first.",
        lastBackup_.load());

  counter("orvane_chat_messages_total", "Chat messages posted by players.", chatSent_.load());
  w.family("orvane_chat_refused_total", "counter",
           "Chat messages refused, by reason (muted, channel, alliance, text, pace).");
  // Uses the same index as observeChatRefused. A reason added to the list needs a larger
  // chatRefused_ array as well.
  for (size_t i = 0; i < std::size(kChatRefusals); ++i) {
    w.sample("orvane_chat_refused_total", {{"reason", kChatRefusals[i]}}, chatRefused_[i].load());
  }
  counter("orvane_chat_deleted_total", "Chat messages deleted by administrators.",
          chatDeleted_.load());

  gauge("orvane_players_online", "Players seen in the last 12 seconds, neither blocked nor banned.",
        g.playersOnline);
  gauge("orvane_accounts", "Accounts in the world.", g.accounts);
  gauge("orvane_sessions", "Open login sessions.", g.sessions);
  w.family("orvane_limiter_entries", "gauge", "Entries of the request limiter tables.");
  w.sample("orvane_limiter_entries", {{"table", "auth"}}, g.authLimiters);
  w.sample("orvane_limiter_entries", {{"table", "game"}}, g.gameLimiters);
  w.sample("orvane_limiter_entries", {{"table", "read"}}, g.readLimiters);
  gauge("orvane_hashing_slots_busy", "Password hashing slots in use.", g.hashingBusy);
  counter("orvane_hashing_refusals_total",
          "Logins, registrations and password resets refused because both hashing slots were busy.",
          g.hashingRefusals);
  return out;
}

Metrics& metrics() {
  // The language lets one thread run this initialiser while others calling at the same time wait
  // for it.
  static Metrics* m = new Metrics();  // never destroyed: threads may count until the very end
  return *m;
}

void observeSaveBatch(size_t requests) { metrics().observeSaveBatch(requests); }

// The returned writer keeps a reference to `m`, which must therefore outlive it. The result of
// `inner` is passed on unchanged; if `inner` throws, nothing is counted.
FileWriter countedWriter(FileWriter inner, std::function<Time()> now, Metrics& m) {
  return [inner = std::move(inner), now = std::move(now), &m](const std::string& path,
                                                              const FileBytes& bytes) {
    // The steady clock measures the duration, so setting the system time during a write cannot
    // distort it. `now` is asked after the write and supplies only the moment it ended.
    auto start = std::chrono::steady_clock::now();
    Status err = inner(path, bytes);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.observeSave(err.ok(), bytes.size(), seconds, now());
    return err;
  };
}

// Takes s.mu itself, so the caller must not hold it. The lock is released on return, before
// render() takes routesMu_ for its own work.
Gauges gaugesOf(Server& s, int64_t openConnections) {
  Gauges g;
  g.openConnections = openConnections;
  g.hashingBusy = s.authSlots.busy();
  g.hashingRefusals = s.authSlots.refusals();
  g.savesFailing = s.saveFailed.load();
  // The values above are read without this lock; the world, the sessions and the limiter tables
  // below need it.
  Lock lock(s.mu);
  // One moment for the whole loop, so all players are judged against the same time. The loop
  // visits each account with the lock held, so its cost grows with the world.
  int64_t now = s.unixNow();
  for (const auto& [login, p] : s.world.Players) {
    if (online(p, now)) ++g.playersOnline;
  }
  g.accounts = int64_t(s.world.Players.size());
  g.sessions = int64_t(s.sessions.size());
  g.authLimiters = int64_t(s.authLimits.size());
  g.gameLimiters = int64_t(s.gameLimits.size());
  g.readLimiters = int64_t(s.readLimits.size());
  return g;
}

}  // namespace orvane
