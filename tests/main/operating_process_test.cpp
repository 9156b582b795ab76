// The operator's features of the real binary: the checks of their environment variables at
// start, the metrics port, and automatic backups on a short interval.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "http_client.h"
#include "server_process.h"
#include "expedition/expedition.h"
#include "world/store.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;
using Process = testing::ServerProcess;

using testing::portAddr;
// The connection closes after this one answer. The path goes into the request line as it stands,
// so callers must pass one that needs no escaping.
std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
}

class OperatingProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::makeTempFolder(
        "orvane-operating-" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Names of the files now in the backup folder. The error_code overloads are used because the
  // tests poll before the first backup exists: a missing folder gives an empty set instead of an
  // exception, and an error during the walk ends it with the names gathered so far.
  std::set<std::string> backups() const {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder_ / "data" / "backups", ec), end; !ec && it != end;
         it.increment(ec)) {
      out.insert(it->path().filename().string());
    }
    return out;
  }

  fs::path folder_;
};

TEST_F(OperatingProcess, ABadVariableExits2BeforeTouchingTheDataFolder) {
  struct Case {
    const char* env;
    const char* said;
  } cases[] = {
      {"ORVANE_METRICS_ADDR=9310", "invalid value \"9310\" for ORVANE_METRICS_ADDR: "},
      {"ORVANE_BACKUP_EVERY=soon", "invalid value \"soon\" for ORVANE_BACKUP_EVERY: "},
      {"ORVANE_BACKUP_KEEP=-3", "invalid value \"-3\" for ORVANE_BACKUP_KEEP: "},
  };
  for (const auto& c : cases) {
    // Nothing in the test creates this folder, so finding it afterwards would mean that the
    // process made it before checking its environment.
    fs::path data = folder_ / "never";
    Process p({"-addr", testing::kAnyPort, "-data", data.string()}, folder_ / "err.txt", {c.env});
    EXPECT_EQ(p.waitExit(), 2) << c.env;
    // rfind with position 0 matches only at the very start, so the complaint must be the first
    // thing written to stderr. The text after the colon is left open.
    EXPECT_EQ(p.errText().rfind(c.said, 0), 0u) << p.errText();
    EXPECT_FALSE(fs::exists(data)) << c.env;
  }
}

TEST_F(OperatingProcess, TheMetricsPortServesOnlyMetricsAndTheGamePortIsUnchanged) {
  Process p({"-addr", testing::kAnyPort, "-data", (folder_ / "data").string()},
            folder_ / "err.txt", {"ORVANE_METRICS_ADDR=" + testing::kAnyPort});
  const uint16_t game = p.waitListening(), port = p.waitMetricsPort();
  ASSERT_NE(game, 0) << p.errText();
  ASSERT_NE(port, 0) << p.errText();
  // Both addresses ask for any free port, so the process has to open two separate listeners.
  EXPECT_NE(port, game);
  EXPECT_TRUE(p.waitText("metrics on " + portAddr(port) + "\n")) << p.errText();

  Answer m = testing::exchange(port, get("/metrics"));
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(m.body.find("\norvane_build_info{version=\"0.2.0\"} 1\n"), std::string::npos) << m.body;
  // Each port must answer 404 for the other's route: the status page is not reachable through the
  // metrics port, nor the metrics through the game port.
  EXPECT_EQ(testing::exchange(port, get("/api/status")).status, 404);
  EXPECT_EQ(testing::exchange(game, get("/metrics")).status, 404);
  EXPECT_EQ(testing::exchange(game, get("/api/status")).status, 200);

  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0) << p.errText();
}

TEST_F(OperatingProcess, AMetricsAddressInUseIsFatal) {
  Process first({"-addr", testing::kAnyPort, "-data", (folder_ / "a").string()},
                folder_ / "err1.txt");
  const uint16_t game = first.waitListening();
  ASSERT_NE(game, 0) << first.errText();
  // The metrics address is the port the first process already holds, while the game address is any
  // free port and the data folder is its own. Only the metrics listener can therefore clash.
  Process second({"-addr", testing::kAnyPort, "-data", (folder_ / "b").string()},
                 folder_ / "err2.txt", {"ORVANE_METRICS_ADDR=" + portAddr(game)});
  EXPECT_EQ(second.waitExit(), 1);
  EXPECT_NE(second.errText().find("address already in use"), std::string::npos) << second.errText();
}

TEST_F(OperatingProcess, BackupsAppearRotateAndLoadAsWorlds) {
  Process p({"-addr", testing::kAnyPort, "-data", (folder_ / "data").string()},
            folder_ / "err.txt", {"ORVANE_BACKUP_EVERY=1s", "ORVANE_BACKUP_KEEP=2"});
  ASSERT_NE(p.waitListening(), 0) << p.errText();
  // One backup a second: wait until a third has been made, so that one was rotated away. The
  // newest is linked before the oldest goes, so for a moment there is one more than kept.
  std::set<std::string> seen;
  auto until = std::chrono::steady_clock::now() + 15s;
  while (seen.size() < 3 && std::chrono::steady_clock::now() < until) {
    std::set<std::string> now = backups();
    EXPECT_LE(now.size(), 3u);
    // The set gathers names over all polls, because rotation removes old ones from the disk. Polls
    // that find a, then a and b, then b and c leave three names in it, though only two files
    // remain. The 50 ms pause is far shorter than the one second between backups, so short-lived
    // names are not missed.
    seen.insert(now.begin(), now.end());
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(seen.size(), 3u) << p.errText();
  p.signal(SIGTERM);
  // The listing below is taken only after the process has ended, when no backup can still be added
  // or rotated away.
  ASSERT_EQ(p.waitExit(), 0) << p.errText();

  std::set<std::string> kept = backups();
  ASSERT_EQ(kept.size(), 2u);
  int64_t seed = nlohmann::json::parse(testing::readFile(folder_ / "data" / "world.json"))["seed"];
  for (const auto& name : kept) {
    // openServer is given a folder, so each backup is copied under the name world.json into a
    // folder of its own. The live data folder is not touched, and one load cannot affect the next.
    fs::path load = folder_ / ("load-" + name);
    fs::create_directories(load);
    fs::copy_file(folder_ / "data" / "backups" / name, load / "world.json");
    Status error;
    auto s = openServer(load.string(), false, error);
    ASSERT_TRUE(s) << name << ": " << error.text();
    // The same seed as in the saved world shows that the backup itself was loaded and not replaced
    // by a new world.
    EXPECT_EQ(s->world.Seed, seed) << name;
  }
}

TEST_F(OperatingProcess, AFailingBackupIsLoggedAndTheGameGoesOn) {
  fs::create_directories(folder_ / "data");
  // With a plain file at this path, any path below it fails with "not a directory". The temporary
  // stream closes at the end of the statement, so the file is in place before the process starts.
  std::ofstream(folder_ / "data" / "backups") << "a file where the folder should be";
  Process p({"-addr", testing::kAnyPort, "-data", (folder_ / "data").string()},
            folder_ / "err.txt", {"ORVANE_BACKUP_EVERY=1s"});
  const uint16_t game = p.waitListening();
  ASSERT_NE(game, 0) << p.errText();
  auto until = std::chrono::steady_clock::now() + 10s;
  // On a timeout the loop just ends, and the expectations below then fail with the whole log
  // printed.
  while (p.errText().find("backup world: ") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  std::string err = p.errText();
  EXPECT_NE(err.find("backup world: link "), std::string::npos) << err;
  EXPECT_NE(err.find("not a directory"), std::string::npos) << err;
  // The status route is asked only after the failure was logged, so a 200 shows that the server
  // outlived it.
  EXPECT_EQ(testing::exchange(game, get("/api/status")).status, 200);
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0) << p.errText();
}

}  // namespace
}  // namespace orvane
