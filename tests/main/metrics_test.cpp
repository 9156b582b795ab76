/*
 * Checks the metrics from three sides: the text format, the counting, and the small HTTP answer
 * that serves them. The format tests compare whole strings. The counting tests feed a Metrics
 * object or a Handler, render it to text, and read single series back with valueOf, so counting
 * and rendering are proved together. Momentary values take another path: gaugesOf copies them from
 * a Server into a Gauges, which render then prints. Handler requests land in the shared object
 * behind metrics(), so that test compares differences and not totals.
 */
#include "main/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "main/metrics_listener.h"
#include "main/prometheus_text.h"
#include "main/request_handler.h"

namespace orvane {
namespace {

// Tests that need a clock return this fixed second, so rendered timestamps can be compared as
// exact numbers.
constexpr int64_t kNow = 1'700'000'000;

// The value of one series ("name{labels}") in an exposition; NaN when absent.
double valueOf(const std::string& text, const std::string& series) {
  // The leading newline ties the match to the start of a line and the trailing space ends the
  // name, so a series is not found inside a longer one. Text gets a newline in front too, or its
  // first line could never match.
  std::string line = "\n" + series + " ";
  size_t at = ("\n" + text).find(line);
  if (at == std::string::npos) return std::nan("");
  // The added newline shifts indexes by one, so `at` is where the series starts in text itself.
  // For "m_total 7" at the very start, at is 0 and the number begins at 0 + 7 + 1 = 8; stod stops
  // at the line's end.
  return std::stod(text.substr(at + series.size() + 1));
}

// Help text and label values follow different rules: both escape the backslash and the newline,
// but the quote is escaped only inside a label value.
TEST(PrometheusText, EscapesLabelValuesAndHelp) {
  std::string out;
  PrometheusText w(out);
  w.family("m_total", "counter", "back\\slash and\nnew line \"quoted\"");
  w.sample("m_total", {{"route", "a\"b\\c\nd"}, {"code", "2xx"}}, uint64_t{7});
  w.sample("m_total", {}, int64_t{-3});
  EXPECT_EQ(out,
            "# HELP m_total back\\\\slash and\\nnew line \"quoted\"\n"
            "# TYPE m_total counter\n"
            "m_total{route=\"a\\\"b\\\\c\\nd\",code=\"2xx\"} 7\n"
            "m_total -3\n");
}

TEST(PrometheusText, NumbersRoundTripAndNameTheInfinities) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {0.005, "0.005"},
      {1797319788.9638572, "1797319788.9638572"},
      {1e-9, "1e-09"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(prometheusNumber(c.v), c.text) << c.text;
}

TEST(PrometheusText, HistogramBucketsAreCumulativeAndEndAtTheCount) {
  std::string out;
  PrometheusText w(out);
  // The arguments are the bounds, the count of each single bucket, and the sum. There is one more
  // count than bounds, for values above the last one. The output adds them up: 2, then 2 + 0 = 2,
  // then 2 + 0 + 3 = 5, which must equal h_count.
  w.histogram("h", {{"route", "r"}}, {{0.1, 1}, {2, 0, 3}, 4.5});
  EXPECT_EQ(out,
            "h_bucket{route=\"r\",le=\"0.1\"} 2\n"
            "h_bucket{route=\"r\",le=\"1\"} 2\n"
            "h_bucket{route=\"r\",le=\"+Inf\"} 5\n"
            "h_sum{route=\"r\"} 4.5\n"
            "h_count{route=\"r\"} 5\n");
}

TEST(Histogram, AValueOnABoundCountsInThatBucket) {
  // Buckets are "less than or equal": 1 belongs to le="1", just above it to le="2".
  struct Case {
    double v;
    size_t bucket;
  } cases[] = {{0, 0}, {1, 0}, {1.0001, 1}, {2, 1}, {2.5, 2}, {1e9, 2}};
  for (const auto& c : cases) {
    // A new histogram for each value, so exactly one bucket holds 1 and the sum is the value
    // itself. Two bounds give three buckets; 2.5 and 1e9 both fall in the last, index 2.
    Histogram h({1, 2});
    h.observe(c.v);
    HistogramValues v = h.values();
    for (size_t i = 0; i < v.buckets.size(); ++i) {
      EXPECT_EQ(v.buckets[i], i == c.bucket ? 1u : 0u) << c.v << " bucket " << i;
    }
    EXPECT_DOUBLE_EQ(v.sum, c.v);
  }
}

TEST(Metrics, SavesAreCountedThroughTheWrappedWriter) {
  Metrics m;
  bool fail = true;
  // Captures fail by reference, so flipping the flag changes the result of the writer already
  // wrapped below.
  FileWriter inner = [&](const std::string&, const FileBytes&) {
    return fail ? Status::error("open w.json.tmp: permission denied") : Status();
  };
  FileWriter counted = countedWriter(
      inner, [] { return Time{} + std::chrono::seconds(kNow); }, m);
  // The wrapper must hand the inner writer's status through unchanged, error text included.
  EXPECT_EQ(counted("w.json", "12345").text(), "open w.json.tmp: permission denied");
  fail = false;
  EXPECT_EQ(counted("w.json", "1234567").text(), "");
  // Batches of 3 and 1: only the 1 is within le="2", both are within le="4", and the sum is 4.
  m.observeSaveBatch(3);
  m.observeSaveBatch(1);

  std::string text = m.render({});
  // The total includes the failed write, and so does the duration count below; failures are a part
  // of the total, not a separate tally.
  EXPECT_EQ(valueOf(text, "orvane_saves_total"), 2);
  EXPECT_EQ(valueOf(text, "orvane_save_failures_total"), 1);
  EXPECT_EQ(valueOf(text, "orvane_save_written_bytes_total"), 7);  // the failed write adds none
  EXPECT_EQ(valueOf(text, "orvane_save_duration_seconds_count"), 2);
  EXPECT_EQ(valueOf(text, "orvane_last_save_success_timestamp_seconds"), kNow);
  EXPECT_EQ(valueOf(text, "orvane_save_batch_requests_bucket{le=\"2\"}"), 1);
  EXPECT_EQ(valueOf(text, "orvane_save_batch_requests_bucket{le=\"4\"}"), 2);
  EXPECT_EQ(valueOf(text, "orvane_save_batch_requests_sum"), 4);
}

TEST(Metrics, RequestsAreCountedByRouteAndStatusClass) {
  Server s;
  Handler h(s, "", "");
  auto request = [&](std::string method, std::string path) {
    Request r;
    r.method = std::move(method);
    r.target = r.path = std::move(path);
    r.peer = "127.0.0.1:1";
    return h.serve(r).status;
  };
  const std::string status2xx =
      "orvane_http_requests_total{route=\"GET /api/status\",code=\"2xx\"}";
  const std::string none4xx = "orvane_http_requests_total{route=\"none\",code=\"4xx\"}";
  const std::string stateHist =
      "orvane_http_request_duration_seconds_count{route=\"POST /api/state\"}";
  // The starting point for the differences below. Each series must already be present here:
  // valueOf gives NaN for a missing one, and NaN in a subtraction makes the comparison fail.
  std::string before = metrics().render({});

  EXPECT_EQ(request("GET", "/api/status"), 200);
  EXPECT_EQ(request("HEAD", "/api/status"), 200);    // HEAD is the GET route
  EXPECT_EQ(request("GET", "/no/such/thing"), 404);  // unrouted
  EXPECT_EQ(request("POST", "/api/status"), 405);    // unrouted too
  EXPECT_EQ(request("POST", "/api/state"), 400);     // empty body

  std::string after = metrics().render({});
  EXPECT_EQ(valueOf(after, status2xx) - valueOf(before, status2xx), 2);
  // The 404 and the 405 both fall under route "none", hence 2. The 400 reached a real route and is
  // counted under POST /api/state.
  EXPECT_EQ(valueOf(after, none4xx) - valueOf(before, none4xx), 2);
  EXPECT_EQ(valueOf(after, stateHist) - valueOf(before, stateHist), 1);
  EXPECT_EQ(
      valueOf(after, "orvane_http_requests_total{route=\"POST /api/state\",code=\"4xx\"}") -
          valueOf(before, "orvane_http_requests_total{route=\"POST /api/state\",code=\"4xx\"}"),
      1);
}

TEST(Metrics, ExactStatusesAreCountedBesideTheClasses) {
  Metrics m;
  // A reference into m, so what observeRequest adds through it shows up when m is rendered.
  RouteStats& route = m.route("POST /api/action");
  // One request per listed status: two 200, one 429 and three 503. By class that makes one 4xx and
  // three 5xx.
  for (int status : {200, 200, 429, 503, 503, 503}) Metrics::observeRequest(route, status, 0.001);
  std::string text = m.render({});
  auto exact = [&](const char* status) {
    return valueOf(text, std::string("orvane_http_responses_total{route=\"POST /api/action\",status=\"") +
                             status + "\"}");
  };
  EXPECT_EQ(exact("200"), 2);
  EXPECT_EQ(exact("429"), 1);
  EXPECT_EQ(exact("503"), 3);
  EXPECT_TRUE(std::isnan(exact("400")));  // never answered: no series
  EXPECT_EQ(valueOf(text, "orvane_http_requests_total{route=\"POST /api/action\",code=\"5xx\"}"), 3);
  EXPECT_EQ(valueOf(text, "orvane_http_requests_total{route=\"POST /api/action\",code=\"4xx\"}"), 1);
}

TEST(Metrics, BackupsAreCountedLikeSavesAndFailingSavesShowAsAGauge) {
  Metrics m;
  const Time at = Time{} + std::chrono::seconds(kNow);
  m.observeBackup(true, at);
  // The later backup fails, so the success timestamp must stay at the first one's time and not
  // move on by 60 seconds.
  m.observeBackup(false, at + std::chrono::seconds(60));
  Gauges g;
  g.savesFailing = true;
  std::string text = m.render(g);
  EXPECT_EQ(valueOf(text, "orvane_backups_total"), 2);
  EXPECT_EQ(valueOf(text, "orvane_backup_failures_total"), 1);
  EXPECT_EQ(valueOf(text, "orvane_last_backup_success_timestamp_seconds"), kNow);
  EXPECT_EQ(valueOf(text, "orvane_saves_failing"), 1);
  // The gauge comes from the argument of each render call and is not remembered by m, so default
  // gauges bring it back to 0.
  EXPECT_EQ(valueOf(m.render({}), "orvane_saves_failing"), 0);

  Server s;
  EXPECT_FALSE(gaugesOf(s, 0).savesFailing);
  s.saveFailed.store(true);
  EXPECT_TRUE(gaugesOf(s, 0).savesFailing);
}

TEST(Metrics, GaugesAreReadFromTheServer) {
  Server s;
  s.now = [] { return Time{} + std::chrono::seconds(kNow); };
  auto add = [&](const std::string& login, int64_t seen, bool blocked) {
    Player p;
    p.Login = login;
    p.LastSeen = seen;
    p.Blocked = blocked;
    s.world.Players[login] = p;
  };
  // Eleven seconds since last seen still counts as online and twelve does not. The blocked player
  // was seen this very second and is left out too, so playersOnline is 1 while accounts is 3.
  add("online", kNow - 11, false);
  add("gone", kNow - 12, false);
  add("blocked", kNow, true);
  s.sessions["t1"] = {"online", {}};
  s.authLimits["10.0.0.1"] = {};
  s.authLimits["10.0.0.2"] = {};
  s.gameLimits["online"] = {};
  s.readLimits["online"] = {};
  // The first two holds take the slots and the third is turned away. They must stay in scope until
  // gaugesOf runs, for hashingBusy counts the slots held at that moment.
  Slots::Hold a(s.authSlots), b(s.authSlots), refused(s.authSlots);
  ASSERT_FALSE(refused);

  Gauges g = gaugesOf(s, 5);
  EXPECT_EQ(g.playersOnline, 1);
  EXPECT_EQ(g.accounts, 3);
  EXPECT_EQ(g.sessions, 1);
  EXPECT_EQ(g.authLimiters, 2);
  EXPECT_EQ(g.gameLimiters, 1);
  EXPECT_EQ(g.readLimiters, 1);
  EXPECT_EQ(g.hashingBusy, 2);
  EXPECT_EQ(g.hashingRefusals, 1u);
  EXPECT_EQ(g.openConnections, 5);

  // A new Metrics has counted nothing, so the values below come from g alone.
  std::string text = Metrics().render(g);
  EXPECT_EQ(valueOf(text, "orvane_players_online"), 1);
  EXPECT_EQ(valueOf(text, "orvane_limiter_entries{table=\"auth\"}"), 2);
  EXPECT_EQ(valueOf(text, "orvane_limiter_entries{table=\"read\"}"), 1);
  EXPECT_EQ(valueOf(text, "orvane_hashing_refusals_total"), 1);
  EXPECT_EQ(valueOf(text, "orvane_build_info{version=\"0.2.0\"}"), 1);
}

// The path is matched exactly, so a trailing slash gives 404. A wrong method on the right path
// gives 405 with an Allow header, which the other answers leave empty.
TEST(MetricsAnswer, ServesOnlyMetrics) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* allow;
  } cases[] = {
      {"GET", "/metrics", 200, ""},           {"HEAD", "/metrics", 200, ""},
      {"POST", "/metrics", 405, "GET, HEAD"}, {"GET", "/", 404, ""},
      {"GET", "/api/status", 404, ""},        {"GET", "/metrics/", 404, ""},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.target = req.path = c.path;
    // The body is whatever the callback returns, and a HEAD answer carries it at this level as
    // well.
    Response r = metricsAnswer(req, [] { return std::string("x 1\n"); });
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.get("Allow"), c.allow) << c.method << " " << c.path;
    if (c.status == 200) {
      EXPECT_EQ(r.get("Content-Type"), kPrometheusContentType);
      EXPECT_EQ(r.body, "x 1\n");
    }
  }
}

}  // namespace
}  // namespace orvane
