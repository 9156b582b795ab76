// The HTTP front of the real process against hostile or broken clients: framing and bodies that
// must be refused, redirects that must keep the client's escapes, downloads that stop being
// read, and running short of descriptors.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"
#include "main/process.h"
#include "server_process.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;
using testing::Client;
using Process = testing::ServerProcess;

fs::path tempFolder(const std::string& label) {
  return testing::makeTempFolder("orvane-front-" + label + "-");
}

using testing::portAddr;

std::string request(std::string_view method, std::string_view target, std::string_view extra = "",
                    std::string_view body = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" +
         std::string(extra) + "\r\n" + std::string(body);
}

// The soft and hard open-file limits of a process, as the kernel reports them.
std::pair<std::string, std::string> openFileLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

class FrontProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<std::string> args() const {
    return {"-addr", testing::kAnyPort, "-data", (folder_ / "data").string()};
  }
  // Starts the binary and sets `port_` to the port it took.
  std::unique_ptr<Process> startBinary() {
    auto p = std::make_unique<Process>(args(), folder_ / "stderr.txt");
    port_ = p->waitListening();
    EXPECT_NE(port_, 0) << p->errText();
    return p;
  }

  fs::path folder_;
  uint16_t port_ = 0;
};

TEST_F(FrontProcess, BrokenFramingBodiesAndPathsGetExactAnswers) {
  auto proc = startBinary();
  std::string action = "{\"kind\":\"pvp\",\"enabled\":true}";
  std::string nulAction = action + '\0' + "{\"kind\":\"duel\"}";
  auto post = [](std::string_view path, std::string_view body) {
    return request("POST", path, "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
  };
  struct Case {
    const char* label;
    std::string bytes;
    int status;
    std::string body;      // compared when not empty
    std::string location;  // compared when not empty
    bool closes;
  };
  const Case cases[] = {
      {"chunk-size line past the limit",
       request("POST", "/api/login", "Transfer-Encoding: chunked\r\n",
               "1;" + std::string(64 << 10, 'x')),
       400, "", "", true},
      {"transfer coding other than chunked",
       request("POST", "/api/logout", "Transfer-Encoding: gzip\r\n",
               request("GET", "/api/status")),
       400, "", "", true},
      {"NUL and text after the JSON value", post("/api/action", nulAction), 400,
       "{\"error\":\"Некорректный запрос\"}\n", "", false},
      // The same value alone passes decoding and meets the missing token.
      {"the JSON value alone", post("/api/action", action), 401, "", "", false},
      {"escapes kept by the clean-path redirect", request("GET", "/assets/./a%20b.js"), 301, "",
       "/assets/a%20b.js", false},
  };
  for (const auto& c : cases) {
    Client client(port_);
    client.send(c.bytes);
    Answer a = client.read();
    EXPECT_EQ(a.status, c.status) << c.label << ": " << a.statusLine;
    if (!c.body.empty()) EXPECT_EQ(a.body, c.body) << c.label;
    if (!c.location.empty()) EXPECT_EQ(a.header("Location"), c.location) << c.label;
    if (c.closes) {
      EXPECT_TRUE(client.closedByPeer()) << c.label;
      EXPECT_EQ(client.leftover(), "") << c.label;  // nothing answered after the refusal
    } else {
      EXPECT_EQ(a.header("Connection"), "") << c.label;
    }
  }
}

TEST_F(FrontProcess, SoftOpenFileLimitIsRaisedToTheHardLimit) {
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_max <= 256) GTEST_SKIP() << "hard open-file limit too low to tell";
  // The child inherits a low soft limit, as under a shell with `ulimit -Sn 256`.
  rlimit low = mine;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto proc = std::make_unique<Process>(args(), folder_ / "stderr.txt");
  ::setrlimit(RLIMIT_NOFILE, &mine);
  port_ = proc->waitListening();
  ASSERT_NE(port_, 0) << proc->errText();
  auto [soft, hard] = openFileLimits(proc->pid());
  EXPECT_EQ(hard, std::to_string(mine.rlim_max));
  EXPECT_EQ(soft, hard);
}

TEST_F(FrontProcess, OutOfDescriptorsOpenConnectionsAnswerAndAcceptingResumes) {
  auto proc = startBinary();
  Client early(port_);
  early.send(request("GET", "/api/status"));
  ASSERT_EQ(early.read().status, 200);
  // Far fewer descriptors than the connections below ask for.
  rlimit few{64, 64};
  ASSERT_EQ(::prlimit(proc->pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < 100; ++i) flood.push_back(std::make_unique<Client>(port_));
  Client last(port_);
  last.send(request("GET", "/api/status"));
  EXPECT_EQ(last.read(false, 500ms).status, 0);  // not accepted: no descriptor left

  early.send(request("GET", "/api/status"));
  EXPECT_EQ(early.read().status, 200);
  flood.clear();
  // Descriptors come back: the waiting connection and new ones are served again.
  EXPECT_EQ(last.read().status, 200);
  EXPECT_EQ(testing::exchange(port_, request("GET", "/api/status")).status, 200);
}

TEST_F(FrontProcess, ADownloadThatStopsBeingReadIsCut) {
  fs::create_directories(folder_ / "site");
  fs::create_directories(folder_ / "downloads");
  // Far more than the socket buffers of both ends hold; sparse, so it costs no disk.
  const uint64_t length = 64u << 20;
  fs::path zip = folder_ / "downloads" / "The-Orvane-Windows.zip";
  { std::ofstream(zip, std::ios::binary); }
  fs::resize_file(zip, length);
  HttpLimits limits;
  limits.stall = 300ms;
  std::vector<std::string> a = args();
  a.insert(a.end(), {"-site", (folder_ / "site").string(), "-downloads",
                     (folder_ / "downloads").string()});
  // The real entry in a forked copy of the test, with a stall limit short enough to wait for.
  Process entry(
      [&a, &limits] {
        std::vector<char*> argv{const_cast<char*>("orvane")};
        for (auto& arg : a) argv.push_back(arg.data());
        argv.push_back(nullptr);
        return runProcess(static_cast<int>(argv.size() - 1), argv.data(), limits);
      },
      folder_ / "stderr.txt");
  port_ = entry.waitListening();
  ASSERT_NE(port_, 0) << entry.errText();

  Client reader(port_);
  reader.send(request("GET", "/downloads/The-Orvane-Windows.zip"));
  Answer head = reader.read(/*head=*/true);
  ASSERT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(length));
  std::this_thread::sleep_for(1s);  // the client stops reading
  uint64_t got = 0;
  while (size_t n = reader.discard(1 << 20)) got += n;
  EXPECT_LT(got, length);
  EXPECT_TRUE(reader.closedByPeer());
  // The server goes on serving.
  EXPECT_EQ(testing::exchange(port_, request("GET", "/api/status")).status, 200);
}

}  // namespace
}  // namespace orvane
