// Load generator: many simulated players against a running server, the way browsers behind a
// reverse proxy reach it. Each player has its own address in X-Real-IP (so the server must run
// with ORVANE_TRUST_PROXY=1), registers and logs in, then polls "POST /api/state" a few times a
// second while walking a small circle, and now and then sends an action (build, gather, eat,
// offer, accept, pvp). Prints requests per second and latency per endpoint, and every answer that
// is not the expected one: a 400 with a game text is an expected refusal of an action; a 5xx,
// 429, 401, a malformed-request 400 or a transport error is not.
//
// Usage: load_bench --port P [--host 127.0.0.1] [--players 200] [--seconds 60] [--warmup 3]
//                   [--poll-hz 3] [--action-every 5] [--prefix load] [--p99-goal-ms 50]
//                   [--burst N --data DIR] [--server-pid PID]
//        load_bench --fill FILE [--accounts 2000] [--players 200] [--prefix load]
// --fill writes a world of that many accounts with full camps (the load players among them)
// and exits; start the server on its folder. --burst N replaces the play phase: every player
// sends N actions back to back, and the accepted actions per second are compared with plain
// write()+fsync calls of a file as large as DIR/world.json, timed before and after on the
// same disk. The play phase begins with --warmup seconds whose figures are printed on their own
// lines, "(warm-up)": every player connects and sends its first polls within the first poll
// period, a burst that steady play does not have. The generator's own CPU time over each phase
// is printed per request answered in it, and with --server-pid the server's too (user and
// system, from /proc/PID/stat).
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
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fill_world.h"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  int players = 200;
  double seconds = 60;
  double warmup = 3;  // seconds of play at the start whose figures are reported apart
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
  int64_t stateBytes = 0;  // body bytes of the 200 answers to polls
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
Clock::time_point steadyFrom = Clock::time_point::min();  // requests sent before are the warm-up's

// The tally key of a request sent at `sent`: warm-up requests are reported on their own lines.
std::string phaseKey(const std::string& endpoint, Clock::time_point sent) {
  return sent < steadyFrom ? endpoint + " (warm-up)" : endpoint;
}

struct Player {
  int index = 0;
  std::string login, password, ip, token;
  double x = 0, z = 0, cx = 0, cz = 0, angle = 0;
  bool pvp = false;
  std::vector<std::string> offerIds;  // other players' offers seen in the last snapshot
};

// One answer: the status, the body, and whether the server keeps the connection open. Reused from
// request to request, so that the body's room is allocated once per player, not per poll.
struct Answer {
  int status = 0;
  std::string body;
  bool keepAlive = true;
};

class Conn;
// Every open connection with a request outstanding is watched: one that has waited longer than
// kStall is closed (its request tallied as a transport failure), so a stuck server cannot hang the
// run. One sweep a second over all connections costs far less than a timer per read and write.
constexpr auto kStall = std::chrono::seconds(10);
std::vector<Conn*> watched;

// One kept-alive connection per simulated player; reopened after any failure or close. The
// request is written and the answer read by hand over a plain socket: the generator shares the
// server's cores, so each request must cost it as little as possible.
class Conn {
 public:
  explicit Conn(asio::any_io_executor ex) : sock_(ex) { watched.push_back(this); }
  ~Conn() { watched.erase(std::find(watched.begin(), watched.end(), this)); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Closes the connection if a request has been outstanding for longer than kStall.
  void closeIfStalled(Clock::time_point now) {
    if (busy_ && now - busySince_ > kStall) {
      boost::system::error_code ignored;
      sock_.close(ignored);
    }
  }

  // Sends one POST and reads the answer. False on a transport failure (already tallied).
  awaitable<bool> post(const std::string& endpoint, const std::string& target,
                       const std::string& body, const Player& p, Answer& res) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      boost::system::error_code ec;
      busy_ = true;
      busySince_ = Clock::now();
      if (!sock_.is_open()) {
        co_await sock_.async_connect(tcp::endpoint(asio::ip::make_address(opt.host), opt.port),
                                     asio::redirect_error(use_awaitable, ec));
        if (ec) {
          drop();
          tally.note(endpoint, "transport connect: " + ec.message());
          co_return false;
        }
        sock_.set_option(tcp::no_delay(true), ec);
        fresh_ = true;
      }
      req_.clear();
      req_.append("POST ").append(target).append(
          " HTTP/1.1\r\nHost: load\r\nContent-Type: application/json\r\nX-Real-IP: ");
      req_.append(p.ip).append("\r\n");
      if (!p.token.empty()) req_.append("Authorization: Bearer ").append(p.token).append("\r\n");
      req_.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
      req_.append(body);
      auto began = Clock::now();
      co_await asio::async_write(sock_, asio::buffer(req_), asio::redirect_error(use_awaitable, ec));
      std::string why;
      if (!ec) co_await readAnswer(res, ec, why);
      if (ec || !why.empty()) {
        bool wasFresh = fresh_;
        drop();
        // A kept-alive connection that the server closed while idle is simply reopened once.
        if (!wasFresh && why.empty() &&
            (ec == asio::error::eof || ec == asio::error::connection_reset ||
             ec == asio::error::broken_pipe)) {
          continue;
        }
        tally.note(endpoint, "transport: " + (why.empty() ? ec.message() : why));
        co_return false;
      }
      busy_ = false;
      fresh_ = false;
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
      const std::string key = phaseKey(endpoint, began);
      tally.latencyMs[key].push_back(ms);
      ++tally.statuses[key][res.status];
      if (!res.keepAlive) drop();
      co_return true;
    }
    co_return false;
  }

 private:
  void drop() {
    boost::system::error_code ignored;
    sock_.close(ignored);
    busy_ = false;
    in_.clear();
  }

  // Reads one answer with a Content-Length body (all the server's answers to these requests
  // have one). `why` names a malformed answer; `ec` a transport failure.
  awaitable<void> readAnswer(Answer& res, boost::system::error_code& ec, std::string& why) {
    size_t headEnd = std::string::npos;
    for (size_t searched = 0;;) {
      headEnd = in_.find("\r\n\r\n", searched);
      if (headEnd != std::string::npos) break;
      searched = in_.size() < 3 ? 0 : in_.size() - 3;
      if (in_.size() > 16384) {
        why = "answer head too long";
        co_return;
      }
      const size_t have = in_.size();
      in_.resize(have + 4096);
      size_t n = co_await sock_.async_read_some(asio::buffer(in_.data() + have, 4096),
                                                asio::redirect_error(use_awaitable, ec));
      in_.resize(have + n);
      if (ec) co_return;
    }
    const std::string_view head(in_.data(), headEnd);
    // "HTTP/1.1 200 OK"
    if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) {
      why = "malformed status line";
      co_return;
    }
    res.status = std::atoi(in_.c_str() + 9);
    res.keepAlive = head.compare(5, 3, "1.1") == 0;
    long long length = -1;
    for (size_t at = head.find("\r\n"); at != std::string_view::npos;) {
      const size_t next = head.find("\r\n", at + 2);
      const std::string_view line = head.substr(at + 2, next == std::string_view::npos
                                                            ? std::string_view::npos
                                                            : next - at - 2);
      at = next;
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
      };
      const std::string name = lower(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (name == "content-length") {
        length = std::atoll(std::string(value).c_str());
      } else if (name == "connection") {
        const std::string v = lower(value);
        if (v == "close") res.keepAlive = false;
        if (v == "keep-alive") res.keepAlive = true;
      } else if (name == "transfer-encoding") {
        why = "answer without a Content-Length";
        co_return;
      }
    }
    if (length < 0) {
      why = "answer without a Content-Length";
      co_return;
    }
    const size_t bodyAt = headEnd + 4;
    const size_t already = std::min(in_.size() - bodyAt, static_cast<size_t>(length));
    res.body.assign(in_, bodyAt, already);
    // The server answers one request at a time, so nothing follows the body.
    in_.clear();
    if (already < static_cast<size_t>(length)) {
      res.body.resize(static_cast<size_t>(length));
      co_await asio::async_read(sock_, asio::buffer(res.body.data() + already, res.body.size() - already),
                                asio::redirect_error(use_awaitable, ec));
    }
  }

  tcp::socket sock_;
  std::string req_, in_;
  bool fresh_ = false;
  bool busy_ = false;
  Clock::time_point busySince_;
};

// Sweeps the watched connections once a second until none is left.
awaitable<void> watchStalls() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!watched.empty()) {
    timer.expires_after(std::chrono::seconds(1));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    const auto now = Clock::now();
    for (Conn* c : watched) c->closeIfStalled(now);
  }
}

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
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
}

// Register (or, when the login already exists from an earlier run, skip that) and log in.
awaitable<bool> signIn(Conn& c, Player& p) {
  std::string body = "{\"login\":" + jsonText(p.login) + ",\"password\":" + jsonText(p.password) + "}";
  for (const char* path : {"/api/register", "/api/login"}) {
    std::string endpoint = path + 5;  // "register" / "login"
    for (;;) {
      Answer res;
      if (!co_await c.post(endpoint, path, body, p, res)) co_return false;
      if (res.status == 200) {
        std::string_view b = res.body;
        size_t t = b.find("\"token\":\"");
        if (t != std::string_view::npos) p.token = std::string(b.substr(t + 9, 48));
        break;
      }
      if (res.status == 429 && errorText(res.body) == "Повторите через секунду") {
        ++tally.hashBusyRetries;  // both hashing slots taken by the other setup worker's peers
        co_await waitUntil(Clock::now() + std::chrono::milliseconds(20));
        continue;
      }
      if (res.status == 409 && endpoint == "register") break;
      tally.note(endpoint, std::to_string(res.status) + " " + res.body);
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
  Answer res, ares;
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
    if (co_await c.post("state", "/api/state", body, p, res)) {
      if (res.status == 200) {
        tally.stateBytes += static_cast<int64_t>(res.body.size());
        double x = p.x, z = p.z;
        if (readPosition(res.body, x, z)) {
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
        readOffers(res.body, p.login, p.offerIds);
      } else {
        tally.note("state", std::to_string(res.status) + " " + res.body);
      }
    }
    if (Clock::now() >= nextAction && Clock::now() < phaseEnd) {
      nextAction = Clock::now() + actionGap();
      std::string action = pickAction(p, rng);
      if (co_await c.post("action", "/api/action", action, p, ares)) {
        std::string err = errorText(ares.body);
        if (ares.status == 200) {
          ++tally.actionsAccepted;
          readPosition(ares.body, p.x, p.z);
        } else if (ares.status == 400 && !err.empty() && err != "Некорректный запрос") {
          ++tally.actionsRefused;
          ++tally.refusalTexts[err];
        } else {
          tally.note("action", std::to_string(ares.status) + " " + ares.body + " <- " + action);
        }
      }
    }
    if (next < Clock::now()) next = Clock::now();  // late: never burst to catch up
    co_await waitUntil(next);
    // How late the generator itself wakes: its own delay, which every latency above includes.
    tally.latencyMs[phaseKey("wake-up lag", next)].push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - next).count());
  }
}

// Actions back to back, each sent as soon as the last one was answered.
awaitable<void> burst(Player& p) {
  Conn c(co_await asio::this_coro::executor);
  Answer res;
  for (int i = 0; i < opt.burst; ++i) {
    p.pvp = !p.pvp;
    std::string action = std::string(R"({"kind":"pvp","enabled":)") + (p.pvp ? "true}" : "false}");
    if (!co_await c.post("action", "/api/action", action, p, res)) continue;
    if (res.status == 200) {
      ++tally.actionsAccepted;
    } else {
      tally.note("action", std::to_string(res.status) + " " + res.body);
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

// This process's user and system CPU time so far, in seconds.
double selfCpuSeconds() {
  rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// CPU times at the start of a phase: the server's (when its pid is known) and the generator's.
struct CpuMark {
  double server = -1, self = 0;
};

CpuMark cpuMark() { return {processCpuSeconds(opt.serverPid), selfCpuSeconds()}; }

// The server's and the generator's CPU time over a phase (from `before` to `after`, by default
// now) per request answered in it: on one machine they share the cores, so the generator's own
// cost bounds what the server can be shown to serve.
// `phase` names a phase other than the main one, e.g. " (warm-up)".
void reportCpu(const CpuMark& before, size_t requests, double seconds, CpuMark after = cpuMark(),
               const char* phase = "") {
  if (requests > 0) {
    const double cpu = after.self - before.self;
    std::printf("load generator CPU%s: %.2f s over %.1f s (%.0f%% of one core), %.1f us per "
                "request\n",
                phase, cpu, seconds, 100 * cpu / seconds,
                1e6 * cpu / static_cast<double>(requests));
  }
  if (opt.serverPid <= 0) return;
  const double cpuBefore = before.server;
  const double cpuAfter = after.server;
  if (cpuBefore < 0 || cpuAfter < 0 || requests == 0) {
    std::printf("server CPU%s: cannot read /proc/%d/stat\n", phase, opt.serverPid);
    return;
  }
  const double cpu = cpuAfter - cpuBefore;
  std::printf("server CPU%s: %.2f s over %.1f s (%.0f%% of one core), %.1f us per request "
              "(%zu requests)\n",
              phase, cpu, seconds, 100 * cpu / seconds, 1e6 * cpu / static_cast<double>(requests),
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
    else if (a == "--warmup") opt.warmup = std::atof(value().c_str());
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
      opt.warmup < 0 || opt.pollHz <= 0 || opt.pollHz > 3.6) {
    std::fprintf(stderr,
                 "usage: load_bench --port P [--host H] [--players N] [--seconds S] [--warmup S] "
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
  asio::co_spawn(ioc, watchStalls(), asio::detached);
  ioc.run();
  double setupSeconds = std::chrono::duration<double>(Clock::now() - setupBegan).count();
  int ready = static_cast<int>(std::count(ok.begin(), ok.end(), true));
  std::printf("setup: %d of %d players registered and logged in in %.1f s (hashing busy, retried: %lld)\n",
              ready, opt.players, setupSeconds, static_cast<long long>(tally.hashBusyRetries));
  std::map<std::string, std::vector<double>> setupLatency = tally.latencyMs;

  if (opt.burst > 0) {
    const double plainBefore = plainWritesPerSecond(opt.data, 15);
    ioc.restart();
    const CpuMark cpuBefore = cpuMark();
    auto began = Clock::now();
    for (size_t i = 0; i < players.size(); ++i) {
      if (ok[i]) asio::co_spawn(ioc, burst(players[i]), asio::detached);
    }
    asio::co_spawn(ioc, watchStalls(), asio::detached);
    ioc.run();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const double plainAfter = plainWritesPerSecond(opt.data, 15);
    const double rate = static_cast<double>(tally.actionsAccepted) / seconds;
    const double plain = (plainBefore + plainAfter) / 2;
    int64_t unexpected = 0;
    for (auto& [what, n] : tally.unexpected) unexpected += n;
    report("action", seconds);
    reportCpu(cpuBefore, tally.latencyMs["action"].size(), seconds);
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
  auto span = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  const auto warmupBegan = Clock::now();
  steadyFrom = warmupBegan + span(opt.warmup);
  phaseEnd = steadyFrom + span(opt.seconds);
  for (size_t i = 0; i < players.size(); ++i) {
    if (ok[i]) asio::co_spawn(ioc, play(players[i]), asio::detached);
  }
  asio::co_spawn(ioc, watchStalls(), asio::detached);
  // The CPU figures, like the latencies, are the warm-up's and the steady play's apart.
  const CpuMark warmupCpu = cpuMark();
  CpuMark cpuBefore;
  asio::co_spawn(ioc, [&cpuBefore]() -> awaitable<void> {
    co_await waitUntil(steadyFrom);
    cpuBefore = cpuMark();
  }, asio::detached);
  ioc.run();
  const double warmupSeconds = std::chrono::duration<double>(steadyFrom - warmupBegan).count();
  double playSeconds = std::chrono::duration<double>(Clock::now() - steadyFrom).count();

  std::printf("play: %d players for %.1f s after a warm-up of %.1f s, %.1f polls/s per player "
              "asked, an action every ~%.1f s\n",
              ready, playSeconds, warmupSeconds, opt.pollHz, opt.actionEvery);
  for (const char* e : {"register", "login"}) {
    tally.latencyMs[e] = setupLatency[e];
    report(e, setupSeconds);
  }
  for (const char* e : {"state (warm-up)", "action (warm-up)", "wake-up lag (warm-up)"}) {
    report(e, warmupSeconds);
  }
  if (size_t n = tally.latencyMs["state (warm-up)"].size() +
                 tally.latencyMs["action (warm-up)"].size()) {
    reportCpu(warmupCpu, n, warmupSeconds, cpuBefore, " (warm-up)");
  }
  report("state", playSeconds);
  report("action", playSeconds);
  report("wake-up lag", playSeconds);
  reportCpu(cpuBefore, tally.latencyMs["state"].size() + tally.latencyMs["action"].size(),
            playSeconds);
  if (int64_t polled = tally.statuses["state"][200]; polled > 0) {
    std::printf("poll answers: %.1f KB on average\n",
                static_cast<double>(tally.stateBytes) / static_cast<double>(polled) / 1024);
  }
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
