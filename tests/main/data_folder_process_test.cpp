// The real binary and its data folder, as an operator meets them: restore from a backup, one
// process per folder, the owner of the files a root process writes, the settings checked before
// anything starts, and an exit status that tells when the last save failed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "server_process.h"
#include "world/store.h"
#include "expedition/expedition.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using Process = testing::ServerProcess;

// Serves both as the identity a child process runs under and as the owner expected on its files.
// Only root can switch to another user, so the cases using it are skipped in an ordinary run.
constexpr testing::RunAs kNobody{65534, 65534};

// Builds the raw bytes of one request. Content-Length is the size of the body in bytes, and
// "Connection: close" asks the server to end the connection after its single answer.
std::string post(std::string_view path, std::string_view body) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

// Yields only the HTTP status. The login is pasted into the JSON as it stands, so it must hold
// nothing that needs escaping, such as a quote.
int registerPlayer(uint16_t port, const std::string& login) {
  return testing::exchange(port, post("/api/register", R"({"login":")" + login +
                                                           R"(","password":"secret-pass-1"})"))
      .status;
}

// Each test gets its own temporary folder, with the data folder as a path inside it and the
// captured output of the processes beside it. Keeping that output outside the data folder lets a
// test check that the data folder was never made.
class DataFolderProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::makeTempFolder(
        std::string("orvane-folder-") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-");
    // Open to the other user some cases run the server as.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
    // Only the path is set here. The binary or the test creates the folder, and the cases that
    // expect it to be absent afterwards depend on that.
    data_ = folder_ / "data";
  }
  // Runs after the test body has returned, so the Process objects local to a test are destroyed
  // before their folder is removed.
  void TearDown() override { fs::remove_all(folder_); }

  struct Run {
    int status;
    std::string err;
  };
  // Runs a command that ends on its own (-create-admin, -restore, a refused start).
  Run run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
          std::optional<testing::RunAs> as = std::nullopt) {
    // The counter gives every run a file of its own (run-1.txt, run-2.txt), so text left by an
    // earlier command cannot satisfy a search meant for a later one.
    const fs::path err = folder_ / ("run-" + std::to_string(++runs_) + ".txt");
    Process p(args, err, env, false, as);
    // The file is read only after the process has ended, when its output is complete.
    int status = p.waitExit();
    return {status, readFile(err)};
  }
  // Also the way these tests get a first world: on an absent data folder it leaves a world.json
  // behind. The password travels in the environment, not in the arguments.
  Run createAdmin(const std::string& login) {
    return run({"-data", data_.string(), "-create-admin", login},
               {"ORVANE_ADMIN_PASSWORD=admin-pass-1"});
  }
  // A backup as the server makes one: a hard link to the world file as it is now.
  fs::path backupNow(const std::string& name) {
    fs::create_directories(data_ / "backups");
    fs::path to = data_ / "backups" / name;
    // Both names now lead to the same file, so the backup keeps its content only as long as a save
    // puts a new file in place of world.json. Writing into the existing file would change the
    // backup too. The call throws if the name is already taken.
    fs::create_hard_link(data_ / "world.json", to);
    return to;
  }

  fs::path folder_, data_;
  int runs_ = 0;
};

TEST_F(DataFolderProcess, RestorePutsTheBackupInPlaceAndLeavesEveryBackupAsItWas) {
  ASSERT_EQ(createAdmin("Alice").status, 0);
  const fs::path older = backupNow("world-20260305T130000Z.json");
  ASSERT_EQ(createAdmin("Bob").status, 0);
  // The newest backup shares its file with world.json, as every backup does until the next save.
  const fs::path newest = backupNow("world-20260305T140000Z.json");
  // Taken before the restore, as the reference for every comparison below.
  const std::string olderBytes = readFile(older), newestBytes = readFile(newest);
  // Guards the test itself: were the two worlds equal, the checks below could not tell a restore
  // from doing nothing.
  ASSERT_NE(olderBytes, newestBytes);

  Run r = run({"-data", data_.string(), "-restore", older.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("restored " + (data_ / "world.json").string() + " from " + older.string() +
                       ": 1 players, seed "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("; the world it replaced is kept as " +
                       (data_ / "world.json.before-restore").string() + "\n"),
            std::string::npos)
      << r.err;

  // This name was still linked to world.json when the restore began, so a restore that copied
  // bytes into the existing file would show up here as a changed backup.
  EXPECT_EQ(readFile(newest), newestBytes);
  EXPECT_EQ(readFile(older), olderBytes);
  EXPECT_EQ(readFile(data_ / "world.json"), olderBytes);
  EXPECT_EQ(readFile(data_ / "world.json.before-restore"), newestBytes);
  EXPECT_EQ(fs::status(data_ / "world.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // The restored world is the backup's: Bob came after it.
  Status error;
  // Opens the folder inside the test process, which works because the restoring process has ended
  // and let go of it. Players are keyed by the login in lower case, so "Alice" is found as
  // "alice".
  auto s = openServer(data_.string(), false, error);
  ASSERT_TRUE(s) << error.text();
  EXPECT_EQ(s->world.Players.count("alice"), 1u);
  EXPECT_EQ(s->world.Players.count("bob"), 0u);
}

TEST_F(DataFolderProcess, RestoreRefusesWhatIsNotAWorldAndChangesNothing) {
  ASSERT_EQ(createAdmin("Alice").status, 0);
  const std::string before = readFile(data_ / "world.json");
  struct Case {
    const char* label;
    const char* content;  // null: no such file
    const char* said;
  } cases[] = {
      {"missing", nullptr, "restore refused: open "},
      {"not JSON", "{\"players\":", "is not a world: "},
      {"empty", "", "is not a world: "},
      {"wrong type", "{\"players\":[1]}", "is not a world: "},
  };
  for (const auto& c : cases) {
    const fs::path backup = folder_ / "backup.json";
    // Clears what the previous case left, so that a case with null content really meets a missing
    // file.
    fs::remove(backup);
    // The stream is a temporary that closes at the end of the statement, so the bytes are on file
    // before the child reads them.
    if (c.content) std::ofstream(backup) << c.content;
    Run r = run({"-data", data_.string(), "-restore", backup.string()});
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.label << ": " << r.err;
    EXPECT_EQ(readFile(data_ / "world.json"), before) << c.label;
    // The current world may be set aside only once the backup has been accepted; a leftover here
    // would mean the order was reversed.
    EXPECT_FALSE(fs::exists(data_ / "world.json.before-restore")) << c.label;
  }
}

TEST_F(DataFolderProcess, ASecondProcessOnTheFolderIsRefusedWhileTheServerRuns) {
  ASSERT_EQ(createAdmin("Alice").status, 0);
  const fs::path backup = backupNow("world-20260305T130000Z.json");
  Process server({"-addr", testing::kAnyPort, "-data", data_.string()}, folder_ / "server.txt");
  const uint16_t port = server.waitListening();
  ASSERT_NE(port, 0) << server.errText();
  // Read once the server listens, so that anything written during its start is already part of the
  // reference.
  const std::string before = readFile(data_ / "world.json");
  // The pid must be that of the running server, which shows the refused process learned who holds
  // the folder.
  const std::string said = "data folder " + data_.string() +
                           " is in use by another orvane process (pid " +
                           std::to_string(server.pid()) + ")\n";

  struct Case {
    const char* label;
    std::vector<std::string> args;
  } cases[] = {
      {"a second server", {"-addr", testing::kAnyPort, "-data", data_.string()}},
      {"create-admin", {"-data", data_.string(), "-create-admin", "Boss"}},
      {"restore", {"-data", data_.string(), "-restore", backup.string()}},
  };
  for (const auto& c : cases) {
    // Every case gets the password, so create-admin cannot fail for lack of it and hide the
    // refusal being tested.
    Run r = run(c.args, {"ORVANE_ADMIN_PASSWORD=admin-pass-1"});
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_NE(r.err.find(said), std::string::npos) << c.label << ": " << r.err;
    EXPECT_EQ(r.err.find("Administrator ready"), std::string::npos) << c.label;
    EXPECT_EQ(r.err.find("The Orvane"), std::string::npos) << c.label;
    EXPECT_EQ(readFile(data_ / "world.json"), before) << c.label;
  }
  EXPECT_EQ(testing::exchange(port, "GET /api/status HTTP/1.1\r\nHost: t\r\n\r\n").status, 200);

  server.signal(SIGTERM);
  // The exit has to be awaited before the next command, which would otherwise still find the
  // folder in use.
  ASSERT_EQ(server.waitExit(), 0) << server.errText();
  // The lock goes with the process.
  Run r = createAdmin("Boss");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(DataFolderProcess, AsRootTheFilesKeepTheOwnerOfTheFolder) {
  if (::geteuid() != 0) {
    std::printf("skipped: only root can write into a folder of another user\n");
    GTEST_SKIP() << "needs root";
  }
  fs::create_directories(data_);
  // The owner changes before the first run, so root meets a folder that already belongs to someone
  // else.
  ASSERT_EQ(::chown(data_.c_str(), kNobody.uid, kNobody.gid), 0);
  // True only when the file exists, has both the user and the group of the folder, and its
  // permission bits are exactly 0600. With that mode, a file left to root would be closed to the
  // folder's user.
  auto owned = [&](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && st.st_uid == kNobody.uid && st.st_gid == kNobody.gid &&
           (st.st_mode & 0777) == 0600;
  };

  ASSERT_EQ(createAdmin("Alice").status, 0);
  EXPECT_TRUE(owned(data_ / "world.json"));
  EXPECT_TRUE(owned(data_ / "orvane.lock"));
  const fs::path backup = backupNow("world-20260305T130000Z.json");
  Run r = run({"-data", data_.string(), "-restore", backup.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(owned(data_ / "world.json"));

  // The folder's own user, as the service runs, can start on what root left, and save.
  Process server({"-addr", testing::kAnyPort, "-data", data_.string()}, folder_ / "server.txt", {},
                 false, kNobody);
  const uint16_t port = server.waitListening();
  ASSERT_NE(port, 0) << server.errText();
  // A registration whose save fails is answered 500, so 200 shows that this user could replace the
  // world file root had written.
  EXPECT_EQ(registerPlayer(port, "carol"), 200);
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0) << server.errText();
}

TEST_F(DataFolderProcess, AFolderThatCannotBeUsedEndsTheStartWithItsReason) {
  std::ofstream(folder_ / "a-file") << "x";
  struct Case {
    const char* label;
    fs::path data;
    bool asNobody;
    std::string said;
  } cases[] = {
      {"a file", folder_ / "a-file", false, "mkdir " + (folder_ / "a-file").string() +
                                                ": not a directory"},
      {"below a file", folder_ / "a-file" / "data", false, "not a directory"},
      {"another user's folder", folder_ / "root-owned", true,
       "data folder " + (folder_ / "root-owned").string() + " belongs to uid 0, not to this user"},
      {"behind a closed parent", folder_ / "closed" / "data", true, ": permission denied"},
  };
  fs::create_directories(folder_ / "root-owned");
  fs::create_directories(folder_ / "closed" / "data");
  // Leaves access to the owner alone, so another user cannot pass through to the folder below.
  // Root would pass regardless, which is why this case runs as kNobody.
  fs::permissions(folder_ / "closed", fs::perms::owner_all);
  for (const auto& c : cases) {
    // These cases also need the folders above to be owned by uid 0, which holds only when the test
    // itself runs as root.
    if (c.asNobody && ::geteuid() != 0) {
      std::printf("skipped %s: needs root to run the server as another user\n", c.label);
      continue;
    }
    Run r = run({"-addr", testing::kAnyPort, "-data", c.data.string()}, {},
                c.asNobody ? std::optional(kNobody) : std::nullopt);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.label << ": " << r.err;
    EXPECT_EQ(r.err.find("The Orvane"), std::string::npos) << c.label;
  }
}

TEST_F(DataFolderProcess, BadSettingsExit2BeforeTheDataFolderIsMade) {
  std::ofstream(folder_ / "a-file") << "x";
  const std::string missing = (folder_ / "missing").string(), file = (folder_ / "a-file").string();
  struct Case {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"-addr", "127.0.0.1:99999"}, "invalid value \"127.0.0.1:99999\" for -addr: "},
      {{"-addr", "127.0.0.1:"}, "invalid value \"127.0.0.1:\" for -addr: "},
      {{"-addr", "3000"}, "invalid value \"3000\" for -addr: missing port in address"},
      {{"-addr", "[::1]3000"}, "invalid value \"[::1]3000\" for -addr: "},
      {{"-site", missing}, "invalid value \"" + missing + "\" for -site: no such file or directory"},
      {{"-site", file}, "invalid value \"" + file + "\" for -site: not a folder"},
      {{"-downloads", missing},
       "invalid value \"" + missing + "\" for -downloads: no such file or directory"},
      {{"-create-admin", "Boss", "-restore", file},
       "-create-admin and -restore cannot be used together"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-data", data_.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Run r = run(args);
    EXPECT_EQ(r.status, 2) << c.said;
    // A search limited to position 0 is a "starts with" test: the reason must be the very first
    // thing printed, with no other output before it.
    EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(data_)) << c.said;
  }
  // In LAN mode no site or downloads are served, so a missing one is no fault there.
  Process lan({"-addr", testing::kAnyPort, "-data", data_.string(), "-lan", "-site", missing},
              folder_ / "lan.txt");
  // The same missing path that ended a start with status 2 above is given here, and a nonzero port
  // shows that the server came up.
  EXPECT_NE(lan.waitListening(), 0) << lan.errText();
}

TEST_F(DataFolderProcess, SavesThatFailSayWhenTheyRecoverAndAFailedLastSaveExits1) {
  Process p({"-addr", testing::kAnyPort, "-data", data_.string()}, folder_ / "err.txt",
            {"ORVANE_TRUST_PROXY=true"});
  const uint16_t port = p.waitListening();
  ASSERT_NE(port, 0) << p.errText();
  EXPECT_TRUE(p.waitText("ORVANE_TRUST_PROXY is \"true\", not 1: X-Real-IP is ignored"))
      << p.errText();
  // A folder in place of the temporary file makes every save fail, also for root.
  const fs::path block = data_ / "world.json.tmp" / "inside";
  fs::create_directories(block);
  EXPECT_EQ(registerPlayer(port, "alice"), 500);
  ASSERT_TRUE(p.waitText("save world: ")) << p.errText();
  fs::remove_all(data_ / "world.json.tmp");
  // The maintenance task writes the world again within 10 seconds.
  EXPECT_TRUE(p.waitText("saves recovered\n", 30s)) << p.errText();

  // Blocked again after the recovery, so that this time the last save before the exit is the one
  // that fails.
  fs::create_directories(block);
  EXPECT_EQ(registerPlayer(port, "bob"), 500);
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 1) << p.errText();
  const std::string err = p.errText();
  // The log already holds "save world: " from the first failure. Searching from this position on
  // accepts only what was printed during the shutdown.
  const size_t stopping = err.find(" stopping\n");
  ASSERT_NE(stopping, std::string::npos) << err;
  EXPECT_NE(err.find("save world: ", stopping), std::string::npos) << err;
  EXPECT_NE(err.find("stopped without saving: the changes since the last good save are lost\n",
                     stopping),
            std::string::npos)
      << err;
}

TEST_F(DataFolderProcess, VersionPrintsTheVersionAndTouchesNothing) {
  const std::string command = std::string(ORVANE_BINARY) + " -data " + data_.string() + " -version";
  // The pipe carries standard output only, so the match below also shows that the version is not
  // printed to the error stream.
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char buf[256] = {};
  // One byte less than the buffer is read. Longer output would be cut at 255 bytes and still fail
  // the exact comparison.
  size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_EQ(std::string(buf, n), "orvane 0.2.0\n");
  EXPECT_FALSE(fs::exists(data_));
}

}  // namespace
}  // namespace orvane
