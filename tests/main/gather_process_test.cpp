// Black-box: a real server process, a new account, a walk to a resource found from the world's
// seed, the hits that gather it, and the result in world.json, also after a restart.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "../test_files.h"
#include "geography/terrain.h"
#include "http_client.h"
#include "server_process.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Reply {
  int status = 0;
  std::string body;
  json value() const { return json::parse(body); }
};

// One request on its own connection, read to the end.
Reply call(uint16_t port, const std::string& path, const std::string& body,
            const std::string& token) {
  std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                    "Content-Type: application/json\r\nConnection: close\r\n" +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  testing::Answer a = testing::exchange(port, req + "\r\n" + body);
  return {a.status, a.body};
}

// The server on the test's folders, listening on any free port.
std::unique_ptr<ServerProcess> startServer(const fs::path& root, uint16_t& port) {
  auto p = std::make_unique<ServerProcess>(
      std::vector<std::string>{"-addr", kAnyPort, "-data", (root / "data").string(), "-site",
                               (root / "site").string(), "-downloads",
                               (root / "downloads").string()},
      root / "stderr.txt", std::vector<std::string>{}, /*append=*/true);
  port = p->waitListening();
  return p;
}

std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

json readWorld(const fs::path& root) {
  std::ifstream in(root / "data" / "world.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str());
}

struct Target {
  std::string kind, key;
  Point at;
};

// The nearest resource at least 3 units from the start that can be walked to in a straight line.
Target pickResource(int64_t seed, Point start) {
  Target best;
  double bestD = 1e9;
  const auto ci = static_cast<int64_t>(start.X / 5), cj = static_cast<int64_t>(start.Z / 5);
  for (int64_t i = ci - 4; i <= ci + 4; ++i) {
    for (int64_t j = cj - 4; j <= cj + 4; ++j) {
      Resource r = resource(i, j, seed);
      const double d = distance(start, r.at);
      if (d < 3 || d >= bestD || riverGap(seed, r.at.X, r.at.Z) < 3.35) continue;
      if (!canTravel(seed, start.X, start.Z, r.at.X, r.at.Z, 0, 0)) continue;
      best = {std::string(r.kind), resourceKey(i, j), r.at};
      bestD = d;
    }
  }
  return best;
}

struct Yield {
  int hits;
  std::string item;
  std::string notice;
};

Yield yieldOf(const std::string& kind) {
  if (kind == "wood") return {3, "wood", "Дерево повалено. Древесина в рюкзаке."};
  if (kind == "stone") return {2, "stone", "Камень добыт."};
  if (kind == "cache") return {1, "coins", "Тайник открыт. В нём монеты и еда."};
  return {1, kind, "Ягоды собраны."};
}

TEST(GatherProcess, WalkGatherAndFindTheResultAfterARestart) {
  if (!fs::exists(ORVANE_BINARY)) GTEST_SKIP() << "no server binary";
  const fs::path root = testing::makeTempFolder("orvane-gather-");
  ASSERT_FALSE(root.empty());
  fs::create_directories(root / "site");
  fs::create_directories(root / "downloads");
  uint16_t port = 0;
  auto server = startServer(root, port);
  ASSERT_NE(port, 0) << server->errText();
  Reply reg =
      call(port, "/api/register", R"({"login":"Gatherer","password":"lantern-42-moss"})", "");
  ASSERT_EQ(reg.status, 200) << reg.body;
  const std::string token = reg.value()["token"];

  Reply first = call(port, "/api/state", "{}", token);
  ASSERT_EQ(first.status, 200) << first.body;
  json snap = first.value();
  const int64_t seed = snap["seed"];
  Point pos{snap["x"], snap["z"]};
  const Target target = pickResource(seed, pos);
  ASSERT_FALSE(target.kind.empty()) << "no resource near the camp";
  const Yield yield = yieldOf(target.kind);
  const int64_t before = snap["stock"].value(yield.item, 0);

  // Walk in steps of at most one unit; the budget refills at 6 units a second. A step the budget
  // cut short may leave the walker a rounding error away, and the server ignores moves shorter
  // than 0.005: arriving means coming that close.
  constexpr double kThere = 0.005;
  for (int tries = 0; distance(pos, target.at) >= kThere && tries < 60; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const double d = distance(pos, target.at);
    const double f = std::min(1.0, 1.0 / d);
    const Point next =
        d <= 1 ? target.at
               : Point{pos.X + (target.at.X - pos.X) * f, pos.Z + (target.at.Z - pos.Z) * f};
    Reply moved =
        call(port, "/api/state",
             R"({"move":true,"x":)" + number(next.X) + R"(,"z":)" + number(next.Z) + "}", token);
    ASSERT_EQ(moved.status, 200) << moved.body;
    json m = moved.value();
    pos = {m["x"], m["z"]};
  }
  ASSERT_LT(distance(pos, target.at), kThere) << "could not walk to the " << target.kind;

  const std::string gather =
      R"({"kind":"gather","x":)" + number(target.at.X) + R"(,"z":)" + number(target.at.Z) + "}";
  Reply hit;
  for (int i = 0; i < yield.hits; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the hit cool-down
    hit = call(port, "/api/action", gather, token);
    ASSERT_EQ(hit.status, 200) << hit.body;
  }
  json done = hit.value();
  EXPECT_EQ(done["notice"], yield.notice);
  const int64_t after = done["stock"].value(yield.item, 0);
  EXPECT_GE(after - before, 3) << target.kind;

  // The accepted action was saved before it was answered.
  json saved = readWorld(root);
  EXPECT_EQ(saved["players"]["gatherer"]["stock"].value(yield.item, 0), after);
  if (target.kind == "wood") {
    EXPECT_EQ(saved["felled"][target.key], true);
  } else {
    EXPECT_TRUE(saved["harvested"].contains(target.key));
  }
  EXPECT_EQ(server->stop(), 0);

  // After a restart the world still knows the resource is taken.
  auto again = startServer(root, port);
  ASSERT_NE(port, 0) << again->errText();
  Reply login =
      call(port, "/api/login", R"({"login":"gatherer","password":"lantern-42-moss"})", "");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token2 = login.value()["token"];
  Reply retry = call(port, "/api/action", gather, token2);
  EXPECT_EQ(retry.status, 400);
  EXPECT_EQ(retry.body, "{\"error\":\"Этот ресурс уже добыт\"}\n");
  json reloaded = readWorld(root);
  EXPECT_EQ(reloaded["players"]["gatherer"]["stock"].value(yield.item, 0), after);
  EXPECT_EQ(again->stop(), 0);
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvane::testing
