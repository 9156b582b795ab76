// The metrics port checked with the real Prometheus tools (Debian package prometheus): promtool
// accepts the exposition, and a Prometheus server scraping the port on loopback reads back a
// request counter this test moved and the online-players gauge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "server_process.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;

using testing::portAddr;

// The full path of a program on PATH; empty when it is not installed.
std::string program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // Start may equal the length so that an empty last entry still counts. For "/usr/bin:/bin", 13
  // characters long, the entries start at 0 and 9, and the next start, 14, ends the loop. An empty
  // entry leaves just the name, which is looked up in the current directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// Any program as a child, its output in `log`; ended with SIGTERM, then SIGKILL, when destroyed.
class Child {
 public:
  // The first argument must be the path of the program, because execv does not search PATH. If
  // execv fails, the child leaves through _exit with 127, so it never runs the parent's test code
  // or destructors.
  Child(const std::vector<std::string>& argv, const fs::path& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      // The pointers borrow the strings of argv, which the child holds in its own copy of memory
      // after the fork. execv needs the null pointer at the end to find where the list stops.
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Child() {
    ::kill(pid_, SIGTERM);
    // Up to 100 checks 50 ms apart give the program about 5 seconds to end by itself. The waitpid
    // that sees it end also reaps it, so no zombie is left; after SIGKILL the last waitpid may
    // block, as the end is then certain.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and reap the same process a second time, when its number may already
  // belong to another.
  Child(const Child&) = delete;
  pid_t pid() const { return pid_; }
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = -1;
};

// The TCP port a process listens on over IPv4 (the first found), read from /proc: Prometheus
// does not log the port it took for ":0". 0 while it listens on none.
uint16_t listeningPort(pid_t pid) {
  std::set<std::string> sockets;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    // If a descriptor was closed in the meantime, the target is empty and is skipped; the next
    // successful increment clears the error, so the walk goes on.
    std::string target = fs::read_symlink(it->path(), ec).string();
    // The link reads like "socket:[12345]". Dropping the 8 characters in front and the bracket at
    // the end, 9 in all, leaves the inode "12345".
    if (target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    // State 0A is a listening socket. Without this check, a connection the process has open could
    // be taken for its server port.
    if (state == "0A" && sockets.count(inode)) {
      // The address is written as hexadecimal host and port: in "0100007F:0BB8" the part after the
      // colon is 0BB8, which is port 3000.
      return static_cast<uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return 0;
}

Answer post(uint16_t port, const std::string& path, const std::string& body,
            const std::string& token = "") {
  std::string req =
      "POST " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" +
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // The head is still open at this point; the empty line that ends it is added below, after the
  // optional token line.
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  return testing::exchange(port, req + "\r\n" + body);
}

Answer get(uint16_t port, const std::string& target) {
  return testing::exchange(port,
                           "GET " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
}

std::string urlEncode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum must not be given a negative value and the shift must yield an index
  // from 0 to 15. The brace "{" is byte 7B and becomes "%7B".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The value of an instant query through Prometheus's HTTP API, when it has one series.
std::optional<std::string> query(uint16_t port, const std::string& promql) {
  Answer a = get(port, "/api/v1/query?query=" + urlEncode(promql));
  if (a.status != 200) return std::nullopt;
  // With exceptions turned off, a broken body gives a discarded value. Like a refused request or a
  // result without exactly one series, it ends as nullopt, which lets the caller simply ask again.
  auto j = nlohmann::json::parse(a.body, nullptr, false);
  if (j.is_discarded() || j["status"] != "success" || j["data"]["result"].size() != 1)
    return std::nullopt;
  // A sample is a pair of time and value, and Prometheus sends the value as text, so the result is
  // a string such as "5".
  return j["data"]["result"][0]["value"][1].get<std::string>();
}

class PrometheusProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    prometheus_ = program("prometheus");
    promtool_ = program("promtool");
    // The skip returns from SetUp before the folder is made. TearDown still runs after a skip,
    // which is why it checks for an empty path first.
    if (prometheus_.empty() || promtool_.empty()) {
      GTEST_SKIP() << "prometheus and promtool are not installed (Debian package prometheus; "
                      "scripts/install-deps.sh installs it): the metrics port is not checked "
                      "against them";
    }
    folder_ = testing::makeTempFolder("orvane-prometheus-");
  }
  void TearDown() override {
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  std::string prometheus_, promtool_;
  fs::path folder_;
};

TEST_F(PrometheusProcess, PromtoolAcceptsTheMetricsAndPrometheusReadsThemBack) {
  testing::ServerProcess server(
      {"-addr", testing::kAnyPort, "-data", (folder_ / "data").string()}, folder_ / "orvane.txt",
      {"ORVANE_METRICS_ADDR=" + testing::kAnyPort});
  const uint16_t game = server.waitListening(), metricsPort = server.waitMetricsPort();
  ASSERT_NE(game, 0) << server.errText();
  ASSERT_NE(metricsPort, 0) << server.errText();

  // One player online, and a request counter moved by a known amount.
  Answer reg = post(game, "/api/register", R"({"login":"Watcher","password":"lantern-42-moss"})");
  ASSERT_EQ(reg.status, 200) << reg.body;
  std::string token = nlohmann::json::parse(reg.body)["token"];
  // Each call is made with the token of the registered player, which keeps that player online. It
  // uses another route than the counted one, so it can be repeated without changing the counter
  // checked below.
  auto poll = [&] { ASSERT_EQ(post(game, "/api/state", "{}", token).status, 200); };
  poll();
  // These five requests are the known amount. No other line of the test may ask for /api/status,
  // or the count of 5 expected at the end is wrong.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(get(game, "/api/status").status, 200);

  Answer m = get(metricsPort, "/metrics");
  ASSERT_EQ(m.status, 200);
  // The temporary stream closes with this statement, so the file is complete before the shell
  // command reads it.
  std::ofstream(folder_ / "metrics.txt") << m.body;
  std::string check = promtool_ + " check metrics < " + (folder_ / "metrics.txt").string() + " > " +
                      (folder_ / "promtool.txt").string() + " 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << testing::readFile(folder_ / "promtool.txt") << m.body;

  // The short interval brings the first scrape well within the time limit below. The file must be
  // finished before the child starts, since its path is on the command line.
  std::ofstream(folder_ / "prometheus.yml")
      << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
         "scrape_configs:\n  - job_name: orvane\n    static_configs:\n"
         "      - targets: ['" +
             portAddr(metricsPort) + "']\n";
  // Declared after the server and so destroyed before it: Prometheus ends while the port it
  // scrapes is still open.
  Child prom({prometheus_, "--config.file=" + (folder_ / "prometheus.yml").string(),
              "--storage.tsdb.path=" + (folder_ / "tsdb").string(),
              "--web.listen-address=" + testing::kAnyPort},
             folder_ / "prometheus.txt");
  uint16_t promPort = 0;
  // Port 0 means that Prometheus does not listen yet, so the search is repeated for up to 30
  // seconds.
  for (auto until = std::chrono::steady_clock::now() + 30s;
       promPort == 0 && std::chrono::steady_clock::now() < until;) {
    promPort = listeningPort(prom.pid());
    if (promPort == 0) std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(promPort, 0) << testing::readFile(folder_ / "prometheus.txt");

  const std::string requests = R"(orvane_http_requests_total{route="GET /api/status",code="2xx"})";
  std::optional<std::string> count, online;
  auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    poll();  // stays online (seen within 12 s) while Prometheus starts
    count = query(promPort, requests);
    online = query(promPort, "orvane_players_online");
    // Either value can be missing until a scrape has been stored, so the loop ends early only when
    // both are there. After a timeout, the check below prints the log of Prometheus.
    if (count && online) break;
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(count && online) << testing::readFile(folder_ / "prometheus.txt");
  EXPECT_EQ(*count, "5");
  EXPECT_EQ(*online, "1");
  // Prometheus writes the "up" series itself for each target; 1 means that its latest scrape
  // succeeded.
  EXPECT_EQ(query(promPort, R"(up{job="orvane"})").value_or("none"), "1");
}

}  // namespace
}  // namespace orvane
