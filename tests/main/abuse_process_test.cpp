// The real binary under a low descriptor limit: idle connections far above the connection cap
// leave the status answered and actions saved; connections stuck in the middle of requests
// beyond the cap are closed at once, counted and logged once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http_client.h"
#include "server_process.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;
using testing::Client;
using Process = testing::ServerProcess;
using testing::portAddr;

std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n\r\n";
}
std::string post(std::string_view path, std::string_view body, std::string_view extra = "") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n" +
         std::string(extra) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

size_t openDescriptors(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

class AbuseProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::makeTempFolder(
        "orvane-abuse-" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-");
    // Behind a trusted proxy loopback connections count under no address: only the total cap
    // (96 for 256 descriptors) applies.
    server_ = std::make_unique<Process>(
        std::vector<std::string>{"-addr", testing::kAnyPort, "-data", (folder_ / "data").string()},
        folder_ / "err.txt",
        std::vector<std::string>{"ORVANE_TRUST_PROXY=1", "ORVANE_METRICS_ADDR=" + testing::kAnyPort},
        false, std::nullopt, 256);
    port_ = server_->waitListening();
    ASSERT_NE(port_, 0) << server_->errText();
    metricsPort_ = server_->waitMetricsPort();
    ASSERT_NE(metricsPort_, 0) << server_->errText();
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(folder_);
  }

  fs::path folder_;
  uint16_t port_ = 0, metricsPort_ = 0;
  std::unique_ptr<Process> server_;
};

TEST_F(AbuseProcess, IdleConnectionsAboveTheCapLeaveStatusAndSavesWorking) {
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 400; ++i) {
    auto c = std::make_unique<Client>(port_);
    ASSERT_TRUE(c->connected()) << i;
    c->send(get("/api/status"));
    // Each is answered: the cap closes the longest idle connections to make room.
    ASSERT_EQ(c->read().status, 200) << i;
    idle.push_back(std::move(c));
  }
  EXPECT_LE(openDescriptors(server_->pid()), 256u);
  EXPECT_EQ(testing::exchange(port_, get("/api/status")).status, 200);

  Client player(port_);
  player.send(post("/api/register", R"({"login":"scout","password":"12345678"})",
                   "X-Real-IP: 203.0.113.5\r\n"));
  Answer reg = player.read();
  ASSERT_EQ(reg.status, 200) << reg.body;
  std::string tok = nlohmann::json::parse(reg.body).at("token");
  player.send(post("/api/action", R"({"kind":"pvp","enabled":true})",
                   "Authorization: Bearer " + tok + "\r\n"));
  Answer act = player.read();
  ASSERT_EQ(act.status, 200) << act.body;
  auto world = nlohmann::json::parse(testing::readFile(folder_ / "data" / "world.json"));
  EXPECT_EQ(world.at("players").at("scout").at("pvp"), true);
  EXPECT_EQ(server_->errText().find("save world"), std::string::npos) << server_->errText();
  EXPECT_EQ(server_->errText().find("connections refused"), std::string::npos);
}

TEST_F(AbuseProcess, ConnectionsBusyBeyondTheCapAreRefusedCountedAndLoggedOnce) {
  std::vector<std::unique_ptr<Client>> busy;
  int refused = 0;
  for (int i = 0; i < 110; ++i) {
    auto c = std::make_unique<Client>(port_);
    ASSERT_TRUE(c->connected()) << i;
    // A head that is in and a body that is not: the connection is working on a request.
    c->send("POST /api/login HTTP/1.1\r\nHost: t\r\nContent-Length: 40\r\n"
            "Expect: 100-continue\r\n\r\n");
    Answer a = c->read(/*head=*/true, 5s);
    if (a.status == 100) {
      busy.push_back(std::move(c));
    } else {
      EXPECT_TRUE(c->closedByPeer(5s)) << i;
      ++refused;
    }
  }
  EXPECT_EQ(busy.size(), 96u);
  EXPECT_EQ(refused, 14);
  EXPECT_LE(openDescriptors(server_->pid()), 256u);
  ASSERT_TRUE(server_->waitText("connections refused: 96 open, cap 96")) << server_->errText();
  std::string log = server_->errText();
  EXPECT_EQ(log.find("connections refused"), log.rfind("connections refused")) << log;

  Answer m = testing::exchange(metricsPort_, get("/metrics"));
  ASSERT_EQ(m.status, 200);
  EXPECT_NE(m.body.find("orvane_http_refused_connections_total{cap=\"total\"} 14\n"),
            std::string::npos)
      << m.body;
  busy.clear();
  // Once they are gone, new connections are answered again.
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 500);
    if (testing::exchange(port_, get("/api/status")).status == 200) break;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace
}  // namespace orvane
