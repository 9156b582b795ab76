/*
 * Checks the JSON answer of the status endpoint: the world constants, the two mode flags and the
 * number of players online. SetUp pins the server clock to kNow, addPlayer puts records straight
 * into the world, and get() calls the endpoint without the route layer. The last test sends the
 * same request through Handler instead, to see the headers a client receives.
 */
#include <gtest/gtest.h>

#include "main/endpoints.h"
#include "main/request_handler.h"

namespace orvane {
namespace {

constexpr int64_t kNow = 1'700'000'000;

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.now = [] { return Time{} + std::chrono::seconds(kNow); };
  }
  void addPlayer(const std::string& login, int64_t lastSeen, bool blocked = false, bool banned = false,
                 bool admin = false) {
    Player p;
    p.Login = login;
    p.LastSeen = lastSeen;
    p.Blocked = blocked;
    p.Banned = banned;
    p.Admin = admin;
    server.world.Players[login] = p;
  }
  Response get() {
    Request r;
    r.method = "GET";
    r.target = r.path = "/api/status";
    r.peer = "127.0.0.1:1";
    return call(server, status, r);
  }

  Server server;
};

TEST_F(StatusTest, FreshWorld) {
  Response r = get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "{\"chunkSize\":16,\"lan\":false,\"multiplayer\":true,\"players\":0,\"version\":\"0.2.0\","
            "\"worldSize\":2500}\n");
}

// Six players are added and three count: eleven, now and boss. One seen 11 seconds ago is online
// and one seen 12 seconds ago is not; blocked and banned players are left out however recent,
// while an admin counts like anyone else.
TEST_F(StatusTest, CountsOnlyPlayersOnlineNow) {
  addPlayer("eleven", kNow - 11);
  addPlayer("twelve", kNow - 12);
  addPlayer("now", kNow);
  addPlayer("boss", kNow - 1, false, false, true);
  addPlayer("blocked", kNow - 1, true);
  addPlayer("banned", kNow - 1, false, true);
  // Both flags are flipped from the values FreshWorld expects, so a fixed answer would fail.
  server.lan = true;
  server.world.Multiplayer = false;
  EXPECT_EQ(get().body,
            "{\"chunkSize\":16,\"lan\":true,\"multiplayer\":false,\"players\":3,\"version\":\"0.2.0\","
            "\"worldSize\":2500}\n");
}

TEST_F(StatusTest, AnswerThroughTheRoutesCarriesNoStoreAndSecurityHeaders) {
  Handler h(server, "", "");
  Request r;
  r.method = "GET";
  r.target = r.path = "/api/status";
  Response res = h.serve(r);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.get("Cache-Control"), "no-store");
  EXPECT_EQ(res.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.get("X-Frame-Options"), "DENY");
  EXPECT_EQ(res.get("Referrer-Policy"), "no-referrer");
  EXPECT_FALSE(res.get("Content-Security-Policy").empty());
}

}  // namespace
}  // namespace orvane
