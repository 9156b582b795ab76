// Durability under sudden death: the real binary is killed with SIGKILL at a random moment while
// accepted changes stream in, then restarted on the same data folder. Every round the world file
// must load, and every change that was answered 200 before the kill must be in it. The one
// request in flight at the kill may or may not have landed, never half of it.
//
// Rounds: ORVANE_CRASH_ROUNDS (default 5). A fixed run: ORVANE_CRASH_SEED.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

class CrashProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("orvane-crash-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    data_ = (folder_ / "data").string();
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(folder_);
  }

  std::unique_ptr<Process> start(uint16_t port) {
    auto p = std::make_unique<Process>(
        std::vector<std::string>{"-addr", "127.0.0.1:" + std::to_string(port), "-data", data_},
        folder_ / "stderr.txt", std::vector<std::string>{}, /*append=*/true);
    if (!p->waitReady(port)) {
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

  Expected expect;
  bool registered = false;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    uint16_t port = testing::freePort();
    auto server = start(port);
    ASSERT_TRUE(server);

    std::string playerToken;
    if (!registered) {
      playerToken = signIn(port, "/api/register", "Crash", kPlayerPassword);
      ASSERT_FALSE(playerToken.empty());
      registered = true;
      json p = world().at("players").at("crash");
      expect.wood = p.at("stock").value("wood", 0);
      expect.pvp = p.at("pvp").get<bool>();
    } else {
      playerToken = signIn(port, "/api/login", "crash", kPlayerPassword);
      ASSERT_FALSE(playerToken.empty());
    }
    std::string adminToken = signIn(port, "/api/login", "boss", kAdminPassword);
    ASSERT_FALSE(adminToken.empty());

    // Stream changes on one kept-alive connection; after a random number of acknowledgements,
    // send one more and kill the server a random fraction of a round trip later.
    int acks = std::uniform_int_distribution<int>(1, 40)(rng);
    Client c(port);
    ASSERT_TRUE(c.connected());
    auto began = std::chrono::steady_clock::now();
    for (int i = 0; i <= acks; ++i) {
      bool grant = (rng() & 1) != 0;
      std::string request =
          grant ? post("/api/admin",
                       R"({"kind":"grant","login":"crash","item":"wood","amount":1})",
                       adminToken)
                : post("/api/action",
                       std::string(R"({"kind":"pvp","enabled":)") +
                           (expect.pvp ? "false}" : "true}"),
                       playerToken);
      c.send(request);
      if (i == acks) {
        auto perRequest = (std::chrono::steady_clock::now() - began) / (acks + 1);
        auto delay = std::chrono::duration_cast<std::chrono::microseconds>(perRequest) *
                     std::uniform_real_distribution<double>(0, 2)(rng);
        std::this_thread::sleep_for(delay);
        server->kill9();
        // Whether the last one landed is unknown: accept either, and learn which from the file.
        json p = world().at("players").at("crash");
        int64_t wood = p.at("stock").value("wood", 0);
        bool pvp = p.at("pvp").get<bool>();
        if (grant) {
          EXPECT_TRUE(wood == expect.wood || wood == expect.wood + 1) << wood;
          EXPECT_EQ(pvp, expect.pvp);
        } else {
          EXPECT_EQ(wood, expect.wood);
        }
        expect.wood = wood;
        expect.pvp = pvp;
        break;
      }
      Answer a = c.read();
      ASSERT_EQ(a.status, 200) << a.statusLine << " " << a.body;
      if (grant) {
        ++expect.wood;
      } else {
        expect.pvp = !expect.pvp;
      }
    }
  }

  // A last clean start still loads what the last kill left.
  auto server = start(testing::freePort());
  ASSERT_TRUE(server);
}

}  // namespace
}  // namespace orvane
