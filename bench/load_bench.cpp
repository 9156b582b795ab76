// Load generator: many simulated players against a running server, the way browsers behind a
// reverse proxy reach it. Each player has its own address in X-Real-IP (so the server must run
// with ORVANE_TRUST_PROXY=1), registers and logs in, then polls "POST /api/state" a few times a
// second while walking a small circle, and now and then sends an action (build, gather, eat,
// offer, accept, pvp). Prints requests per second and latency per endpoint, and every answer that
// is not the expected one: a 400 with a game text is an expected refusal of an action; a 5xx,
// 429, 401, a malformed-request 400 or a transport error is not.
//
// Usage: load_bench --port P [--host 127.0.0.1] [--players 200] [--seconds 60] [--poll-hz 3]
//                   [--action-every 5] [--prefix load] [--p99-goal-ms 50] [--burst N --data DIR]
//                   [--server-pid PID]
//        load_bench --fill FILE [--accounts 2000] [--players 200] [--prefix load]
// --fill writes a world of that many accounts with full camps (the load players among them)
// and exits; start the server on its folder. --burst N replaces the play phase: every player
// sends N actions back to back, and the accepted actions per second are compared with plain
// write()+fsync calls of a file as large as DIR/world.json, timed before and after on the
// same disk. With --server-pid, the server's CPU time (user and system, from /proc/PID/stat)
// over the play or burst phase is printed per request answered in it.
// Exit status: 0 when nothing unexpected happened and the poll p99 met the goal, else 1.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fill_world.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  int players = 200;
  double seconds = 60;
  double pollHz = 3;
  double actionEvery = 5;
  std::string prefix = "load";
  double p99GoalMs = 50;
  int setupConcurrency = 2;  // the server hashes at most two passwords at a time
  std::string fill;          // write a filled world to this file and exit
  int accounts = 2000;
  int burst = 0;             // actions per player sent back to back instead of playing
  std::string data;          // the server's data folder (for the yardstick of --burst)
  int serverPid = 0;         // the server's process: its CPU time per request is printed
};

// Everything runs on one thread, so the tallies need no lock.
struct Tally {
  std::map<std::string, std::vector<double>> latencyMs;       // by endpoint
  std::map<std::string, std::map<int, int64_t>> statuses;     // by endpoint, then status
  std::map<std::string, int64_t> unexpected;                  // "endpoint status body" -> count
  int64_t hashBusyRetries = 0;
  int64_t actionsAccepted = 0, actionsRefused = 0;
  int64_t movesAccepted = 0, movesIgnored = 0;
  std::map<std::string, int64_t> refusalTexts;

  void note(const std::string& what, const std::string& detail) {
    std::string key = what + " " + detail.substr(0, 160);
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    ++unexpected[key];
  }
};

Options opt;
Tally tally;
Clock::time_point phaseEnd;

struct Player {
  int index = 0;
  std::string login, password, ip, token;
  double x = 0, z = 0, cx = 0, cz = 0, angle = 0;
  bool pvp = false;
  std::vector<std::string> offerIds;  // other players' offers seen in the last snapshot
};

// One kept-alive connection per simulated player; reopened after any failure or close.
class Conn {
 public:
  explicit Conn(asio::any_io_executor ex) : ex_(ex) {}

  // Sends one POST and reads the answer. False on a transport failure (already tallied).
  awaitable<bool> post(const std::string& endpoint, const std::string& target, std::string body,
                       const Player& p, http::response<http::string_body>& res) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      beast::error_code ec;
      if (!stream_) {
        stream_ = std::make_unique<beast::tcp_stream>(ex_);
        stream_->expires_after(std::chrono::seconds(10));
        co_await stream_->async_connect(
            tcp::endpoint(asio::ip::make_address(opt.host), opt.port),
            asio::redirect_error(use_awaitable, ec));
        if (ec) {
          stream_.reset();
          tally.note(endpoint, "transport connect: " + ec.message());
          co_return false;
        }
        fresh_ = true;
      }
      http::request<http::string_body> req{http::verb::post, target, 11};
      req.set(http::field::host, "load");
      req.set(http::field::content_type, "application/json");
      req.set("X-Real-IP", p.ip);
      if (!p.token.empty()) req.set(http::field::authorization, "Bearer " + p.token);
      req.body() = body;
      req.prepare_payload();
      res = {};
      auto began = Clock::now();
      stream_->expires_after(std::chrono::seconds(10));
      co_await http::async_write(*stream_, req, asio::redirect_error(use_awaitable, ec));
      if (!ec) co_await http::async_read(*stream_, buf_, res, asio::redirect_error(use_awaitable, ec));
      if (ec) {
        bool wasFresh = fresh_;
        stream_.reset();
        buf_.clear();
        // A kept-alive connection that the server closed while idle is simply reopened once.
        if (!wasFresh && (ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
                          ec == asio::error::broken_pipe)) {
          continue;
        }
        tally.note(endpoint, "transport: " + ec.message());
        co_return false;
      }
      fresh_ = false;
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
      tally.latencyMs[endpoint].push_back(ms);
      ++tally.statuses[endpoint][res.result_int()];
      if (!res.keep_alive()) {
        stream_.reset();
        buf_.clear();
      }
      co_return true;
    }
    co_return false;
  }

 private:
  asio::any_io_executor ex_;
  std::unique_ptr<beast::tcp_stream> stream_;
  beast::flat_buffer buf_;
  bool fresh_ = false;
};

std::string jsonText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string errorText(const std::string& body) {
  // {"error":"..."} — the text between the first quotes after the key.
  std::string_view key = "{\"error\":\"";
  if (body.rfind(key, 0) != 0) return {};
  size_t end = body.find('"', key.size());
  return end == std::string::npos ? std::string() : body.substr(key.size(), end - key.size());
}

// The snapshot's own position: "x" and "z" are the last two keys of the sorted top-level object,
// so the last occurrences in the body are the viewer's.
bool readPosition(const std::string& body, double& x, double& z) {
  size_t px = body.rfind("\"x\":");
  size_t pz = body.rfind("\"z\":");
  if (px == std::string::npos || pz == std::string::npos || pz < px) return false;
  x = std::strtod(body.c_str() + px + 4, nullptr);
  z = std::strtod(body.c_str() + pz + 4, nullptr);
  return true;
}

// Ids of open offers that other players placed: {"id":"..","owner":".."} inside "offers".
void readOffers(const std::string& body, const std::string& self, std::vector<std::string>& ids) {
  ids.clear();
  size_t from = body.find("\"offers\":[");
  size_t to = body.find("],\"players\":", from);
  if (from == std::string::npos || to == std::string::npos) return;
  size_t pos = from;
  while ((pos = body.find("{\"id\":\"", pos)) != std::string::npos && pos < to) {
    size_t idEnd = body.find('"', pos + 7);
    std::string id = body.substr(pos + 7, idEnd - pos - 7);
    size_t owner = body.find("\"owner\":\"", idEnd);
    if (owner == std::string::npos) break;
    size_t ownerEnd = body.find('"', owner + 9);
    if (body.compare(owner + 9, ownerEnd - owner - 9, self) != 0) ids.push_back(id);
    pos = ownerEnd;
  }
}

awaitable<void> waitUntil(Clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(t);
  beast::error_code ec;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
}

// Register (or, when the login already exists from an earlier run, skip that) and log in.
awaitable<bool> signIn(Conn& c, Player& p) {
  std::string body = "{\"login\":" + jsonText(p.login) + ",\"password\":" + jsonText(p.password) + "}";
  for (const char* path : {"/api/register", "/api/login"}) {
    std::string endpoint = path + 5;  // "register" / "login"
    for (;;) {
      http::response<http::string_body> res;
      if (!co_await c.post(endpoint, path, body, p, res)) co_return false;
      if (res.result_int() == 200) {
        std::string_view b = res.body();
        size_t t = b.find("\"token\":\"");
        if (t != std::string_view::npos) p.token = std::string(b.substr(t + 9, 48));
        break;
      }
      if (res.result_int() == 429 && errorText(res.body()) == "Повторите через секунду") {
        ++tally.hashBusyRetries;  // both hashing slots taken by the other setup worker's peers
        co_await waitUntil(Clock::now() + std::chrono::milliseconds(20));
        continue;
      }
      if (res.result_int() == 409 && endpoint == "register") break;
      tally.note(endpoint, std::to_string(res.result_int()) + " " + res.body());
      co_return false;
    }
  }
  co_return !p.token.empty();
}

awaitable<void> setupWorker(std::vector<Player>& players, size_t& next, int& done,
                            std::vector<bool>& ok) {
  Conn c(co_await asio::this_coro::executor);
  while (next < players.size()) {
    size_t i = next++;
    ok[i] = co_await signIn(c, players[i]);
    ++done;
  }
}

// The next point to walk to: the next step along a circle of radius 5 around the start point,
// at most 1.8 units away (the budget refills 2 units between polls at three polls a second).
void nextTarget(Player& p, double& tx, double& tz) {
  p.angle += 0.3;
  double wx = p.cx + 5 * std::cos(p.angle), wz = p.cz + 5 * std::sin(p.angle);
  double dx = wx - p.x, dz = wz - p.z, d = std::hypot(dx, dz);
  double step = std::min(d, 1.8);
  tx = d > 0 ? p.x + dx / d * step : p.x;
  tz = d > 0 ? p.z + dz / d * step : p.z;
}

std::string pickAction(Player& p, std::mt19937& rng) {
  char buf[256];
  int choice = std::uniform_int_distribution<int>(0, 6)(rng);
  double a = std::uniform_real_distribution<double>(0, 6.283)(rng);
  switch (choice) {
    case 0: {
      static const char* kinds[] = {"fire", "tent", "store", "cook"};
      std::snprintf(buf, sizeof buf, R"({"kind":"build","item":"%s","x":%.3f,"z":%.3f})",
                    kinds[rng() % 4], p.x + 3 * std::cos(a), p.z + 3 * std::sin(a));
      return buf;
    }
    case 1:
      std::snprintf(buf, sizeof buf, R"({"kind":"gather","x":%.3f,"z":%.3f})",
                    p.x + 1.5 * std::cos(a), p.z + 1.5 * std::sin(a));
      return buf;
    case 2:
      return R"({"kind":"eat"})";
    case 3: {
      static const char* goods[] = {"wood", "stone", "food"};
      int give = static_cast<int>(rng() % 3);
      std::snprintf(buf, sizeof buf,
                    R"({"kind":"offer","item":"%s","other":"%s","amount":1,"price":1})",
                    goods[give], goods[(give + 1) % 3]);
      return buf;
    }
    case 4:
      if (!p.offerIds.empty()) {
        return "{\"kind\":\"accept\",\"id\":" + jsonText(p.offerIds[rng() % p.offerIds.size()]) + "}";
      }
      return R"({"kind":"eat"})";
    case 5:
      p.pvp = !p.pvp;
      return std::string(R"({"kind":"pvp","enabled":)") + (p.pvp ? "true}" : "false}");
    default:
      std::snprintf(buf, sizeof buf, R"({"kind":"job","index":%d,"job":"%s"})",
                    static_cast<int>(rng() % 3), (rng() & 1) ? "gather" : "mine");
      return buf;
  }
}

awaitable<void> play(Player& p) {
  Conn c(co_await asio::this_coro::executor);
  std::mt19937 rng(static_cast<uint32_t>(p.index * 7919 + 17));
  auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / opt.pollHz));
  auto next = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                 period * std::uniform_real_distribution<double>(0, 1)(rng));
  auto actionGap = [&] {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        opt.actionEvery * std::uniform_real_distribution<double>(0.5, 1.5)(rng)));
  };
  auto nextAction = next + actionGap();
  bool placed = false;
  co_await waitUntil(next);
  while (Clock::now() < phaseEnd) {
    next += period;
    std::string body = "{}";
    double tx = 0, tz = 0;
    if (placed) {
      nextTarget(p, tx, tz);
      char buf[128];
      std::snprintf(buf, sizeof buf, R"({"move":true,"x":%.4f,"z":%.4f})", tx, tz);
      body = buf;
    }
    http::response<http::string_body> res;
    if (co_await c.post("state", "/api/state", body, p, res)) {
      if (res.result_int() == 200) {
        double x = p.x, z = p.z;
        if (readPosition(res.body(), x, z)) {
          if (!placed) {
            p.cx = x;
            p.cz = z;
            placed = true;
          } else if (std::hypot(x - tx, z - tz) < 1e-3) {
            ++tally.movesAccepted;
          } else {
            ++tally.movesIgnored;
          }
          p.x = x;
          p.z = z;
        }
        readOffers(res.body(), p.login, p.offerIds);
      } else {
        tally.note("state", std::to_string(res.result_int()) + " " + res.body());
      }
    }
    if (Clock::now() >= nextAction && Clock::now() < phaseEnd) {
      nextAction = Clock::now() + actionGap();
      std::string action = pickAction(p, rng);
      http::response<http::string_body> ares;
      if (co_await c.post("action", "/api/action", action, p, ares)) {
        std::string err = errorText(ares.body());
        if (ares.result_int() == 200) {
          ++tally.actionsAccepted;
          readPosition(ares.body(), p.x, p.z);
        } else if (ares.result_int() == 400 && !err.empty() && err != "Некорректный запрос") {
          ++tally.actionsRefused;
          ++tally.refusalTexts[err];
        } else {
          tally.note("action", std::to_string(ares.result_int()) + " " + ares.body() + " <- " + action);
        }
      }
    }
    if (next < Clock::now()) next = Clock::now();  // late: never burst to catch up
    co_await waitUntil(next);
  }
}

// Actions back to back, each sent as soon as the last one was answered.
awaitable<void> burst(Player& p) {
  Conn c(co_await asio::this_coro::executor);
  for (int i = 0; i < opt.burst; ++i) {
    p.pvp = !p.pvp;
    std::string action = std::string(R"({"kind":"pvp","enabled":)") + (p.pvp ? "true}" : "false}");
    http::response<http::string_body> res;
    if (!co_await c.post("action", "/api/action", action, p, res)) continue;
    if (res.result_int() == 200) {
      ++tally.actionsAccepted;
    } else {
      tally.note("action", std::to_string(res.result_int()) + " " + res.body());
    }
  }
}

// Plain write()+fsync calls per second of a file as large as the world file, in its folder.
double plainWritesPerSecond(const std::string& folder, int rounds) {
  struct stat st {};
  const std::string world = folder + "/world.json";
  if (::stat(world.c_str(), &st) != 0) return 0;
  const std::string bytes(static_cast<size_t>(st.st_size), 'x');
  const std::string path = folder + "/plain-write.bench";
  auto began = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  ::unlink(path.c_str());
  return rounds / seconds;
}

// The process's user and system CPU time so far, in seconds, from /proc/<pid>/stat; negative
// when it cannot be read.
double processCpuSeconds(int pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // Fields after the command name, which is in parentheses and may hold spaces: utime and
  // stime are the 12th and 13th after it.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2) {
    return -1;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The server's CPU time over a phase per request answered in it.
void reportServerCpu(double cpuBefore, size_t requests, double seconds) {
  if (opt.serverPid <= 0) return;
  const double cpuAfter = processCpuSeconds(opt.serverPid);
  if (cpuBefore < 0 || cpuAfter < 0 || requests == 0) {
    std::printf("server CPU: cannot read /proc/%d/stat\n", opt.serverPid);
    return;
  }
  const double cpu = cpuAfter - cpuBefore;
  std::printf("server CPU: %.2f s over %.1f s (%.0f%% of one core), %.1f us per request "
              "(%zu requests)\n",
              cpu, seconds, 100 * cpu / seconds, 1e6 * cpu / static_cast<double>(requests),
              requests);
}

double percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) ;
  k = std::clamp<size_t>(k, 1, v.size()) - 1;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

void report(const std::string& endpoint, double seconds) {
  auto& v = tally.latencyMs[endpoint];
  if (v.empty()) return;
  double mx = *std::max_element(v.begin(), v.end());
  double p50 = percentile(v, 0.50), p99 = percentile(v, 0.99);
  std::printf("  %-9s %7zu requests  %8.1f req/s  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  statuses",
              endpoint.c_str(), v.size(), static_cast<double>(v.size()) / seconds, p50, p99, mx);
  for (auto& [status, n] : tally.statuses[endpoint]) std::printf(" %d:%lld", status, static_cast<long long>(n));
  std::printf("\n");
}

bool parseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--host") opt.host = value();
    else if (a == "--port") opt.port = static_cast<uint16_t>(std::atoi(value().c_str()));
    else if (a == "--players") opt.players = std::atoi(value().c_str());
    else if (a == "--seconds") opt.seconds = std::atof(value().c_str());
    else if (a == "--poll-hz") opt.pollHz = std::atof(value().c_str());
    else if (a == "--action-every") opt.actionEvery = std::atof(value().c_str());
    else if (a == "--prefix") opt.prefix = value();
    else if (a == "--p99-goal-ms") opt.p99GoalMs = std::atof(value().c_str());
    else if (a == "--fill") opt.fill = value();
    else if (a == "--accounts") opt.accounts = std::atoi(value().c_str());
    else if (a == "--burst") opt.burst = std::atoi(value().c_str());
    else if (a == "--data") opt.data = value();
    else if (a == "--server-pid") opt.serverPid = std::atoi(value().c_str());
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return false;
    }
  }
  if (!opt.fill.empty()) return opt.accounts >= opt.players && opt.players >= 1;
  if (opt.port == 0 || opt.players < 1 || opt.players > 60000 || opt.seconds <= 0 ||
      opt.pollHz <= 0 || opt.pollHz > 3.6) {
    std::fprintf(stderr,
                 "usage: load_bench --port P [--host H] [--players N] [--seconds S] "
                 "[--poll-hz F (at most 3.6)] [--action-every S] [--prefix P] [--p99-goal-ms M]\n");
    return false;
  }
  auto ip = asio::ip::make_address(opt.host);
  if (!ip.is_loopback()) {
    std::fprintf(stderr, "load_bench only talks to loopback addresses\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!parseArgs(argc, argv)) return 2;
  // One password for every load player, so that a filled world needs one hash, not thousands.
  const std::string password = "pw-" + opt.prefix + "-secret";
  if (!opt.fill.empty()) {
    std::string err = loadbench::fillWorld(opt.fill, opt.accounts, opt.players, opt.prefix, password);
    if (!err.empty()) std::fprintf(stderr, "%s\n", err.c_str());
    return err.empty() ? 0 : 1;
  }
  std::vector<Player> players(static_cast<size_t>(opt.players));
  for (int i = 0; i < opt.players; ++i) {
    Player& p = players[static_cast<size_t>(i)];
    p.index = i;
    p.login = opt.prefix + std::to_string(i);
    p.password = password;
    p.ip = "10.77." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
  }

  asio::io_context ioc(1);
  size_t next = 0;
  int done = 0;
  std::vector<bool> ok(players.size(), false);
  auto setupBegan = Clock::now();
  for (int w = 0; w < opt.setupConcurrency; ++w) {
    asio::co_spawn(ioc, setupWorker(players, next, done, ok), asio::detached);
  }
  ioc.run();
  double setupSeconds = std::chrono::duration<double>(Clock::now() - setupBegan).count();
  int ready = static_cast<int>(std::count(ok.begin(), ok.end(), true));
  std::printf("setup: %d of %d players registered and logged in in %.1f s (hashing busy, retried: %lld)\n",
              ready, opt.players, setupSeconds, static_cast<long long>(tally.hashBusyRetries));
  std::map<std::string, std::vector<double>> setupLatency = tally.latencyMs;

  if (opt.burst > 0) {
    const double plainBefore = plainWritesPerSecond(opt.data, 15);
    ioc.restart();
    const double cpuBefore = processCpuSeconds(opt.serverPid);
    auto began = Clock::now();
    for (size_t i = 0; i < players.size(); ++i) {
      if (ok[i]) asio::co_spawn(ioc, burst(players[i]), asio::detached);
    }
    ioc.run();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const double plainAfter = plainWritesPerSecond(opt.data, 15);
    const double rate = static_cast<double>(tally.actionsAccepted) / seconds;
    const double plain = (plainBefore + plainAfter) / 2;
    int64_t unexpected = 0;
    for (auto& [what, n] : tally.unexpected) unexpected += n;
    report("action", seconds);
    reportServerCpu(cpuBefore, tally.latencyMs["action"].size(), seconds);
    std::printf("burst: %d players, %lld actions accepted in %.2f s = %.1f actions/s\n", ready,
                static_cast<long long>(tally.actionsAccepted), seconds, rate);
    std::printf("plain write()+fsync of the world file's size: %.1f/s before, %.1f/s after\n",
                plainBefore, plainAfter);
    std::printf("accepted actions per second / plain writes per second: %.2fx\n",
                plain > 0 ? rate / plain : 0.0);
    std::printf("unexpected answers: %lld\n", static_cast<long long>(unexpected));
    for (auto& [what, n] : tally.unexpected) std::printf("    %6lld  %s\n", static_cast<long long>(n), what.c_str());
    return unexpected == 0 ? 0 : 1;
  }

  ioc.restart();
  const double cpuBefore = processCpuSeconds(opt.serverPid);
  auto began = Clock::now();
  phaseEnd = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.seconds));
  for (size_t i = 0; i < players.size(); ++i) {
    if (ok[i]) asio::co_spawn(ioc, play(players[i]), asio::detached);
  }
  ioc.run();
  double playSeconds = std::chrono::duration<double>(Clock::now() - began).count();

  std::printf("play: %d players for %.1f s, %.1f polls/s per player asked, an action every ~%.1f s\n",
              ready, playSeconds, opt.pollHz, opt.actionEvery);
  for (const char* e : {"register", "login"}) {
    tally.latencyMs[e] = setupLatency[e];
    report(e, setupSeconds);
  }
  report("state", playSeconds);
  report("action", playSeconds);
  reportServerCpu(cpuBefore, tally.latencyMs["state"].size() + tally.latencyMs["action"].size(),
                  playSeconds);
  std::printf("moves: %lld accepted, %lld ignored by the server\n",
              static_cast<long long>(tally.movesAccepted), static_cast<long long>(tally.movesIgnored));
  std::printf("actions: %lld accepted, %lld refused with a game text\n",
              static_cast<long long>(tally.actionsAccepted), static_cast<long long>(tally.actionsRefused));
  for (auto& [text, n] : tally.refusalTexts) std::printf("    %6lld  %s\n", static_cast<long long>(n), text.c_str());

  int64_t unexpected = 0;
  for (auto& [what, n] : tally.unexpected) unexpected += n;
  std::printf("unexpected answers: %lld\n", static_cast<long long>(unexpected));
  for (auto& [what, n] : tally.unexpected) std::printf("    %6lld  %s\n", static_cast<long long>(n), what.c_str());

  auto polls = tally.latencyMs["state"];
  double p99 = percentile(polls, 0.99);
  bool goal = unexpected == 0 && ready == opt.players && !polls.empty() && p99 < opt.p99GoalMs;
  std::printf("goal (no unexpected answer, poll p99 under %.0f ms): %s\n", opt.p99GoalMs,
              goal ? "met" : "NOT met");
  return goal ? 0 : 1;
}
