// Durability under sudden death: the real binary is killed with SIGKILL at a random moment while
// several players' accepted changes stream in at once, then restarted on the same data folder.
// Every round the world file must load, and every change that was answered 200 before the kill
// must be in it. The request each player had in flight at the kill may or may not have landed.
//
// Rounds: ORVANE_CRASH_ROUNDS (default 5). A fixed run: ORVANE_CRASH_SEED.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "server_process.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;
using testing::Client;
using testing::readFile;
using Process = testing::ServerProcess;
using json = nlohmann::json;

const char* kAdminPassword = "crash-admin-pass";
const char* kPlayerPassword = "crash-player-pass";

std::string post(std::string_view path, std::string_view body, std::string_view token = "") {
  std::string r = "POST " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n";
  if (!token.empty()) r += "Authorization: Bearer " + std::string(token) + "\r\n";
  r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
       "\r\n\r\n" + std::string(body);
  return r;
}

// Logs in (or registers) and gives the token; empty on failure. Hashing may be busy for a moment
// ("Повторите через секунду"), which is retried.
std::string signIn(uint16_t port, std::string_view path, std::string_view login,
                   std::string_view password) {
  json body = {{"login", login}, {"password", password}};
  for (int attempt = 0; attempt < 50; ++attempt) {
    Answer a = testing::exchange(port, post(path, body.dump()));
    if (a.status == 200) return json::parse(a.body).at("token").get<std::string>();
    if (a.status != 429) {
      ADD_FAILURE() << path << " " << login << ": " << a.statusLine << " " << a.body;
      return {};
    }
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

struct Expected {
  int64_t wood = 0;  // wood of the player after every acknowledged grant
  bool pvp = false;  // the player's pvp after every acknowledged switch
};

// One writer: a player whose own changes stream in on its own connection, as grants from the
// administrator and pvp switches of its own. Runs until the connection dies with the server.
struct Writer {
  std::string login;
  std::string token;
  Expected expect;
  bool inFlightGrant = false;  // the request that was in flight when the server died
  bool inFlightSwitch = false;
  int acks = 0;
  std::string failure;

  void run(uint16_t port, const std::string& adminToken, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Client c(port);
    if (!c.connected()) return;
    // The writers together stream faster than the request limit lets one login through: a
    // refused request changed nothing, and once the administrator's allowance for the minute is
    // spent the writer goes on with switches of its own, until its own is spent too.
    bool grantsRefused = false;
    for (;;) {
      const bool grant = !grantsRefused && (rng() & 1) != 0;
      c.send(grant ? post("/api/admin",
                          R"({"kind":"grant","item":"wood","amount":1,"login":")" + login + "\"}",
                          adminToken)
                   : post("/api/action",
                          std::string(R"({"kind":"pvp","enabled":)") + (expect.pvp ? "false}" : "true}"),
                          token));
      Answer a = c.read();
      if (a.status == 0) {
        // The server died: this one may or may not have landed.
        inFlightGrant = grant;
        inFlightSwitch = !grant;
        return;
      }
      if (a.status == 429) {
        if (!grant) return;
        grantsRefused = true;
        continue;
      }
      if (a.status != 200) {
        failure = a.statusLine + " " + a.body;
        return;
      }
      ++acks;
      if (grant) {
        ++expect.wood;
      } else {
        expect.pvp = !expect.pvp;
      }
    }
  }
};

class CrashProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::makeTempFolder("orvane-crash-");
    data_ = (folder_ / "data").string();
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(folder_);
  }

  // Starts the server on any free port and sets `port` to it.
  std::unique_ptr<Process> start(uint16_t& port) {
    auto p = std::make_unique<Process>(
        std::vector<std::string>{"-addr", testing::kAnyPort, "-data", data_},
        folder_ / "stderr.txt", std::vector<std::string>{}, /*append=*/true);
    port = p->waitListening();
    if (port == 0) {
      ADD_FAILURE() << "server did not start:\n" << readFile(folder_ / "stderr.txt");
      return nullptr;
    }
    return p;
  }

  json world() {
    std::string text = readFile(folder_ / "data" / "world.json");
    json j = json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "world.json does not parse: " << text.substr(0, 200);
    return j;
  }

  fs::path folder_;
  std::string data_;
};

TEST_F(CrashProcess, EveryAcknowledgedChangeSurvivesSigkill) {
  int rounds = 5;
  if (const char* r = std::getenv("ORVANE_CRASH_ROUNDS")) rounds = std::max(1, std::atoi(r));
  uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("ORVANE_CRASH_SEED")) seed = std::strtoull(s, nullptr, 10);
  SCOPED_TRACE("ORVANE_CRASH_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);

  {
    Process admin({"-data", data_, "-create-admin", "Boss"}, folder_ / "stderr.txt",
                  {std::string("ORVANE_ADMIN_PASSWORD=") + kAdminPassword}, /*append=*/true);
    ASSERT_EQ(admin.waitExit(), 0) << readFile(folder_ / "stderr.txt");
  }

  // Several writers at once, so that kills land while writes carry many requests together.
  constexpr int kWriters = 6;
  std::vector<Writer> writers(kWriters);
  for (int w = 0; w < kWriters; ++w) writers[size_t(w)].login = "crash" + std::to_string(w);
  int totalAcks = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    uint16_t port = 0;
    auto server = start(port);
    ASSERT_TRUE(server);

    for (Writer& w : writers) {
      w.token = signIn(port, round == 0 ? "/api/register" : "/api/login", w.login, kPlayerPassword);
      ASSERT_FALSE(w.token.empty());
      if (round == 0) {
        json p = world().at("players").at(w.login);
        w.expect.wood = p.at("stock").value("wood", 0);
        w.expect.pvp = p.at("pvp").get<bool>();
      }
    }
    std::string adminToken = signIn(port, "/api/login", "boss", kAdminPassword);
    ASSERT_FALSE(adminToken.empty());

    std::vector<std::thread> threads;
    for (Writer& w : writers) {
      w.inFlightGrant = w.inFlightSwitch = false;
      w.acks = 0;
      threads.emplace_back([&w, port, adminToken, s = rng()] { w.run(port, adminToken, s); });
    }
    // Kill at a random moment while the writers stream.
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<int>(20'000, 400'000)(rng)));
    server->kill9();
    for (auto& t : threads) t.join();

    for (Writer& w : writers) {
      SCOPED_TRACE(w.login);
      ASSERT_EQ(w.failure, "");
      totalAcks += w.acks;
      json p = world().at("players").at(w.login);
      const int64_t wood = p.at("stock").value("wood", 0);
      const bool pvp = p.at("pvp").get<bool>();
      // Every acknowledged change is in the file; the one in flight may or may not be.
      EXPECT_TRUE(wood == w.expect.wood || (w.inFlightGrant && wood == w.expect.wood + 1))
          << wood << " expected " << w.expect.wood;
      EXPECT_TRUE(pvp == w.expect.pvp || w.inFlightSwitch) << pvp;
      w.expect.wood = wood;
      w.expect.pvp = pvp;
    }
  }
  std::printf("acknowledged changes checked: %d\n", totalAcks);

  // A last clean start still loads what the last kill left, and clears a cut-short save.
  uint16_t port = 0;
  auto server = start(port);
  ASSERT_TRUE(server);
  EXPECT_FALSE(fs::exists(folder_ / "data" / "world.json.tmp"));
}

}  // namespace
}  // namespace orvane
