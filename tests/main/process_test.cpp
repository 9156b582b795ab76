// The real binary, started as an operator would start it: command line, start order, the HTTP
// front over real sockets, signals and exit statuses.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "server_process.h"
#include "main/process.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;
using testing::Client;
using testing::readFile;
using Process = testing::ServerProcess;

// The label becomes part of the folder name, which tells the folders of different tests apart.
fs::path tempFolder(const std::string& label) {
  return testing::makeTempFolder("orvane-process-" + label + "-");
}

using testing::portAddr;

// One server for the HTTP checks, started once for the suite.
class ServingProcess : public ::testing::Test {
 protected:
  // The tests of this suite share this one process, so none of them may stop it or change what the
  // status route answers. The folder and the process are held by pointer so that they can be made
  // here and released in TearDownTestSuite, instead of living as long as the program.
  static void SetUpTestSuite() {
    folder_ = new fs::path(tempFolder("serving"));
    proc_ = new Process({"-addr", testing::kAnyPort, "--data=" + (*folder_ / "data").string()},
                        *folder_ / "stderr.txt");
    port_ = proc_->waitListening();
    ASSERT_NE(port_, 0) << proc_->errText();
  }
  // The process object goes before its folder, since its data and its stderr file lie inside.
  static void TearDownTestSuite() {
    delete proc_;
    fs::remove_all(*folder_);
    delete folder_;
  }
  // Builds a request head without a Connection header, so under HTTP/1.1 the connection stays
  // open. Each line in extra must end with its own CRLF, because the last CRLF added here is the
  // empty line that closes the head. A body, if there is one, is appended by the caller.
  static std::string get(std::string_view method, std::string_view path,
                         std::string_view extra = "") {
    return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" +
           std::string(extra) + "\r\n";
  }

  static inline fs::path* folder_ = nullptr;
  static inline uint16_t port_ = 0;
  static inline Process* proc_ = nullptr;
};

TEST_F(ServingProcess, LogsTheBannerWithTheWorldFileInPlace) {
  std::string err = proc_->errText();
  EXPECT_NE(err.find("The Orvane 0.2.0 on " + portAddr(port_) + ", LAN=false\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(fs::exists(*folder_ / "data" / "world.json"));
}

TEST_F(ServingProcess, StatusAnswersWithSecurityHeadersAndNoStore) {
  Answer a = testing::exchange(port_, get("GET", "/api/status"));
  ASSERT_EQ(a.status, 200) << a.statusLine;
  EXPECT_EQ(a.header("Cache-Control"), "no-store");
  EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(a.header("Referrer-Policy"), "no-referrer");
  EXPECT_FALSE(a.header("Content-Security-Policy").empty());
  EXPECT_FALSE(a.header("Date").empty());
  // The declared length must equal the number of body bytes actually received.
  EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size()));
  auto j = nlohmann::json::parse(a.body);
  EXPECT_EQ(j["version"], "0.2.0");
  EXPECT_EQ(j["lan"], false);
}

TEST_F(ServingProcess, PostToStatusIs405WithAllow) {
  Answer a = testing::exchange(port_, get("POST", "/api/status", "Content-Length: 0\r\n"));
  EXPECT_EQ(a.status, 405);
  EXPECT_NE(a.header("Allow").find("GET"), std::string::npos);
  // The security headers belong on error answers too, not only on a 200.
  EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
}

TEST_F(ServingProcess, HeadCarriesTheHeadersButNoBody) {
  Client c(port_);
  c.send(get("HEAD", "/api/status"));
  // A HEAD answer gives the length of a body that it does not send. The argument tells the reader
  // so; otherwise it would wait for bytes that never come.
  Answer a = c.read(true);
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.header("Content-Length"), "0");
  EXPECT_EQ(a.header("Cache-Control"), "no-store");
  // Nothing follows the header: a GET on the same connection answers next, not a stray body.
  c.send(get("GET", "/api/status"));
  Answer b = c.read();
  EXPECT_EQ(b.status, 200);
  // HEAD must announce the same length that a GET of the same path really delivers.
  EXPECT_EQ(b.header("Content-Length"), a.header("Content-Length"));
}

TEST_F(ServingProcess, KeepAliveServesTwoRequestsOnOneConnection) {
  Client c(port_);
  c.send(get("GET", "/api/status"));
  EXPECT_EQ(c.read().status, 200);
  c.send(get("GET", "/api/status"));
  Answer second = c.read();
  EXPECT_EQ(second.status, 200);
  // Persistent connections are the default in HTTP/1.1, so the server has no need to name them; a
  // value here could only announce a change such as close.
  EXPECT_TRUE(second.header("Connection").empty());
}

TEST_F(ServingProcess, OversizedHeaderIs431AndCloses) {
  Client c(port_);
  // One header line of 30000 characters pushes the head over the limit, while the rest of the
  // request is well formed.
  c.send(get("GET", "/api/status", "X-Big: " + std::string(30000, 'a') + "\r\n"));
  Answer a = c.read();
  EXPECT_EQ(a.status, 431);
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(ServingProcess, LoginBodyOver8192BytesIs400AndCloses) {
  // The body is 10 + 9000 + 17 = 9027 bytes, over the limit of 8192. It is valid JSON and its
  // Content-Length is correct, so size is the only reason left to refuse it.
  std::string body = "{\"login\":\"" + std::string(9000, 'a') + "\",\"password\":\"x\"}";
  Client c(port_);
  c.send(get("POST", "/api/login",
             "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\n") +
         body);
  Answer a = c.read();
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find("error"), std::string::npos);
  // Closing is both announced in the header and carried out, so a client knows not to send another
  // request on this connection.
  EXPECT_EQ(a.header("Connection"), "close");
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(ServingProcess, MalformedRequestIs400) {
  Answer a = testing::exchange(port_, "NOT A REQUEST\r\n\r\n");
  EXPECT_EQ(a.status, 400);
}

// Unlike ServingProcess, each test here gets a fresh folder and starts its own processes, because
// these tests are about starting and ending.
class ProcessLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = tempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(ProcessLifecycle, TermSavesAndASecondStartKeepsTheSeed) {
  fs::path data = folder_ / "data";
  int64_t seed = 0;
  {
    // The inner scope ends the first process object before a second one opens the same data
    // folder. The two starts also differ on purpose: the address is given once as a separate
    // argument and once after an equals sign, and the stop signal is SIGTERM first, then SIGINT.
    Process p({"--addr", testing::kAnyPort, "-data", data.string()}, folder_ / "err1.txt");
    ASSERT_NE(p.waitListening(), 0) << p.errText();
    p.signal(SIGTERM);
    EXPECT_EQ(p.waitExit(), 0) << p.errText();
    ASSERT_TRUE(fs::exists(data / "world.json"));
    // Read after the exit, so this is the seed in the file as the first process left it.
    seed = nlohmann::json::parse(readFile(data / "world.json"))["seed"].get<int64_t>();
  }
  {
    Process p({"-addr=" + testing::kAnyPort, "-data", data.string()}, folder_ / "err2.txt");
    ASSERT_NE(p.waitListening(), 0) << p.errText();
    p.signal(SIGINT);
    EXPECT_EQ(p.waitExit(), 0) << p.errText();
  }
  // A start that ignored the saved file would make a new world, and its seed would show here.
  EXPECT_EQ(nlohmann::json::parse(readFile(data / "world.json"))["seed"].get<int64_t>(), seed);
}

TEST_F(ProcessLifecycle, CreatesTheWorldFileBeforeTheBanner) {
  // The first save cannot be written (a folder holds the temporary file's name): the start must
  // end there, so the banner, which comes after it, never appears.
  fs::path data = folder_ / "data";
  // A folder at this name cannot be opened for writing as a file. The child folder inside makes it
  // non-empty, so a plain remove or a rename over it fails as well.
  fs::create_directories(data / "world.json.tmp" / "inside");
  Process p({"-addr", testing::kAnyPort, "-data", data.string()}, folder_ / "err.txt");
  EXPECT_EQ(p.waitExit(), 1);
  const std::string err = p.errText();
  EXPECT_NE(err.find("world.json.tmp"), std::string::npos) << err;
  EXPECT_EQ(err.find("The Orvane"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(data / "world.json"));
}

TEST_F(ProcessLifecycle, AddressInUseIsFatal) {
  Process first({"-addr", testing::kAnyPort, "-data", (folder_ / "a").string()},
                folder_ / "err1.txt");
  uint16_t port = first.waitListening();
  ASSERT_NE(port, 0) << first.errText();
  // This time the game address itself is taken. The separate data folder keeps the two processes
  // from meeting anywhere but at the port.
  Process second({"-addr", portAddr(port), "-data", (folder_ / "b").string()},
                 folder_ / "err2.txt");
  EXPECT_EQ(second.waitExit(), 1);
  EXPECT_NE(second.errText().find("address already in use"), std::string::npos)
      << second.errText();
  // The banner comes only once the port is open.
  EXPECT_EQ(second.errText().find("The Orvane"), std::string::npos) << second.errText();
}

TEST_F(ProcessLifecycle, UnknownFlagExits2BeforeTouchingTheDataFolder) {
  fs::path data = folder_ / "never";
  // The unknown flag comes last, when the data folder is already known, so this also shows that
  // parsing finishes before that folder is used.
  Process p({"-data", data.string(), "-bogus"}, folder_ / "err.txt");
  EXPECT_EQ(p.waitExit(), 2);
  EXPECT_FALSE(fs::exists(data));
  std::string err = p.errText();
  // The error must open the output, directly followed by the usage; the rest of the usage text is
  // not compared here.
  EXPECT_EQ(err.rfind("flag provided but not defined: -bogus\nUsage of orvane:\n", 0), 0u) << err;
}

TEST_F(ProcessLifecycle, HelpExits0WithTheUsage) {
  Process p({"-h"}, folder_ / "err.txt");
  EXPECT_EQ(p.waitExit(), 0);
  // The whole stderr is compared, so help prints the usage and nothing else.
  EXPECT_EQ(p.errText(), usageText());
}

// The command-line parser on its own.
TEST(Flags, UsageListsEveryFlagWithItsDefault) {
  // Flags are listed in alphabetical order. A default is printed only for addr, data and
  // downloads; the text flags without one show just their type, and switches show neither.
  EXPECT_EQ(usageText(),
            "Usage of orvane:\n"
            "  -addr string\n    \tlisten address (default \":3000\")\n"
            "  -create-admin string\n"
            "    \tcreate or reset an admin using ORVANE_ADMIN_PASSWORD, then exit\n"
            "  -data string\n    \tworld data folder (default \"data\")\n"
            "  -downloads string\n    \tgame downloads folder (default \"downloads\")\n"
            "  -lan\n    \tLAN-only mode\n"
            "  -restore string\n"
            "    \trestore this backup file as the world (the server must be stopped), then exit\n"
            "  -site string\n    \tsite assets folder\n"
            "  -version\n    \tprint the version, then exit\n");
}

TEST(Flags, ParsesTheCommandLine) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    // The result of parseFlags: -1 means that the program should go on, while 0 and 2 are the exit
    // statuses for help and for a faulty command line.
    int code;
    std::string addr, data, site, createAdmin;
    bool lan;
  };
  // A switch takes a value only after an equals sign. In "-lan false -addr x" the word false is
  // therefore the first non-flag: lan becomes true, parsing stops, and addr keeps ":3000". A text
  // flag takes whatever comes next, so "-addr -lan" sets addr to "-lan" and leaves the switch off.
  const Case cases[] = {
      {"defaults", {}, -1, ":3000", "data", "", "", false},
      {"value as next argument", {"-addr", ":80", "-data", "d"}, -1, ":80", "d", "", "", false},
      {"two dashes and equals", {"--site=s", "--create-admin=root"}, -1, ":3000", "data", "s",
       "root", false},
      {"empty value after equals", {"-addr="}, -1, "", "data", "", "", false},
      {"switch alone", {"-lan"}, -1, ":3000", "data", "", "", true},
      {"switch with true", {"--lan=T"}, -1, ":3000", "data", "", "", true},
      {"switch with false", {"-lan=FALSE"}, -1, ":3000", "data", "", "", false},
      {"switch takes no next argument", {"-lan", "false", "-addr", "x"}, -1, ":3000", "data",
       "", "", true},
      {"double dash ends flags", {"--", "-addr", "x"}, -1, ":3000", "data", "", "", false},
      {"first non-flag ends flags", {"run", "-bogus"}, -1, ":3000", "data", "", "", false},
      {"a lone dash is not a flag", {"-", "-bogus"}, -1, ":3000", "data", "", "", false},
      {"next argument taken even with a dash", {"-addr", "-lan"}, -1, "-lan", "data", "", "",
       false},
      {"last value wins", {"-data", "a", "-data", "b"}, -1, ":3000", "b", "", "", false},
      {"help", {"-help"}, 0, ":3000", "data", "", "", false},
      {"h with two dashes", {"--h"}, 0, ":3000", "data", "", "", false},
  };
  for (const auto& c : cases) {
    Flags f;
    std::string out;
    EXPECT_EQ(parseFlags(c.args, f, out), c.code) << c.label;
    // Help ends the program, so for those rows only the code counts and the fields are not
    // compared.
    if (c.code != -1) continue;
    EXPECT_EQ(f.addr, c.addr) << c.label;
    EXPECT_EQ(f.data, c.data) << c.label;
    EXPECT_EQ(f.site, c.site) << c.label;
    EXPECT_EQ(f.createAdmin, c.createAdmin) << c.label;
    EXPECT_EQ(f.lan, c.lan) << c.label;
    // The output text is written only for help and errors; a command line that parses leaves it
    // empty.
    EXPECT_EQ(out, "") << c.label;
  }
}

TEST(Flags, RestoreVersionAndWhetherTheDownloadsFolderWasNamed) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string restore;
    // downloadsGiven records that the flag was present, not that its value differs: naming the
    // default folder still sets it, which the value alone could not tell.
    bool version, downloadsGiven;
  };
  const Case cases[] = {
      {"defaults", {}, "", false, false},
      {"restore", {"-restore", "b.json"}, "b.json", false, false},
      {"version", {"--version"}, "", true, false},
      {"version false", {"-version=false"}, "", false, false},
      {"downloads named, even as its default", {"-downloads", "downloads"}, "", false, true},
  };
  for (const auto& c : cases) {
    Flags f;
    std::string out;
    // Fatal, because the fields mean something only if the command line was accepted.
    ASSERT_EQ(parseFlags(c.args, f, out), -1) << c.label;
    EXPECT_EQ(f.restore, c.restore) << c.label;
    EXPECT_EQ(f.version, c.version) << c.label;
    EXPECT_EQ(f.downloadsGiven, c.downloadsGiven) << c.label;
    EXPECT_FALSE(f.lan) << c.label;
  }
}

TEST(Flags, ErrorsPrintTheMessageAndTheUsage) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    // Unknown flags and bad values are reported with a single dash and without the value, however
    // they were typed: "--nope=1" is named "-nope". A syntax error quotes the whole argument
    // instead, as with "---addr".
    std::string message;
  };
  const Case cases[] = {
      {"unknown", {"-x"}, "flag provided but not defined: -x"},
      {"unknown with two dashes and value", {"--nope=1"}, "flag provided but not defined: -nope"},
      {"missing value", {"-addr"}, "flag needs an argument: -addr"},
      {"bad switch value", {"-lan=yes"}, "invalid boolean value \"yes\" for -lan: parse error"},
      {"empty switch value", {"-lan="}, "invalid boolean value \"\" for -lan: parse error"},
      {"three dashes", {"---addr"}, "bad flag syntax: ---addr"},
      {"equals first", {"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    Flags f;
    std::string out;
    EXPECT_EQ(parseFlags(c.args, f, out), 2) << c.label;
    // Equality on the whole text fixes the order: one line with the message, then the full usage.
    EXPECT_EQ(out, c.message + "\n" + usageText()) << c.label;
  }
}

TEST(BoundAddress, PortZeroIsReplacedByThePortTaken) {
  struct Case {
    const char* addr;
    const char* named;
  };
  // Only a port that is exactly 0 is replaced. "host:10" ends in the digit 0 but names port 10, so
  // it must stay, and the brackets of an IPv6 host must survive the change.
  const Case cases[] = {
      {"127.0.0.1:0", "127.0.0.1:41234"},
      {":0", ":41234"},
      {"[::1]:0", "[::1]:41234"},
      {"127.0.0.1:3000", "127.0.0.1:3000"},
      {":80", ":80"},
      {"host:10", "host:10"},
  };
  // Every row is given 41234 as the port taken, also those that name their own, which must ignore
  // it.
  for (const auto& c : cases) EXPECT_EQ(boundAddress(c.addr, 41234), c.named) << c.addr;
}

// passedTicks is given the next planned tick, the present time and the interval. It returns the
// tick that should still run, if one has passed, and moves the plan to the first tick after the
// present time.
TEST(MaintenanceTicker, TicksThatPassDuringALongTickDoNotPileUp) {
  using Steady = std::chrono::steady_clock::time_point;
  // The test never reads the real clock; all times are offsets from this fixed point, so the
  // results do not depend on the speed of the machine.
  const Steady t0{};
  struct Case {
    const char* label;
    std::chrono::seconds scheduleAt, now;
    std::optional<std::chrono::seconds> waiting;
    std::chrono::seconds nextSchedule;
  };
  // With an interval of 10 s, a plan at 20 s and the time at 47 s, the ticks at 20, 30 and 40 s
  // have passed. The one at 20 s waits, the other two are dropped, and the plan moves to 50 s. A
  // tick at exactly the present time counts as passed, so at 20 s the plan moves on to 30 s.
  const Case cases[] = {
      {"a short tick lets the next one come on time", 20s, 12s, std::nullopt, 20s},
      {"a tick due exactly now waits", 20s, 20s, 20s, 30s},
      {"one passed tick waits", 20s, 25s, 20s, 30s},
      {"of several passed ticks one waits, the rest are dropped", 20s, 47s, 20s, 50s},
  };
  for (const auto& c : cases) {
    // A variable of its own for each row, because passedTicks changes the plan it is given.
    Steady schedule = t0 + c.scheduleAt;
    auto due = passedTicks(schedule, t0 + c.now, 10s);
    // Fatal, since the next check reads c.waiting, which holds a value only if both sides agree.
    ASSERT_EQ(due.has_value(), c.waiting.has_value()) << c.label;
    if (due) {
      EXPECT_EQ(*due, t0 + *c.waiting) << c.label;
    }
    // Checked in every row: when no tick has passed, the plan must stay where it was.
    EXPECT_EQ(schedule, t0 + c.nextSchedule) << c.label;
  }
}

}  // namespace
}  // namespace orvane
