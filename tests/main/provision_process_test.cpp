// The create-admin road of the real binary, then a login of that administrator over HTTP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../temp_folder.h"
#include "http_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvane::testing::freePort;

// Starts the binary with the given arguments and extra environment; its standard error goes to
// `errFile`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::string& errFile) {
  std::vector<std::string> argStore{ORVANE_BINARY};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("ORVANE_")) envStore.emplace_back(v);
  }
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, ORVANE_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int waitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One HTTP exchange on a fresh connection; empty when nothing answers.
std::string exchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A server that accepts but never answers must not hang the test.
  timeval limit{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "";
  }
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, n);
  close(fd);
  return out;
}

TEST(CreateAdminProcess, ProvisionedAdministratorLogsInOverHttp) {
  const fs::path dir = orvane::testing::makeTempFolder("orvane-provision-");
  ASSERT_FALSE(dir.empty());
  const std::string data = (dir / "data").string();
  const std::string err = (dir / "stderr.txt").string();

  // In LAN mode the road is refused and nothing is written.
  pid_t lan = spawn({"-data", data, "-lan", "-create-admin", "Alice"},
                    {"ORVANE_ADMIN_PASSWORD=admin-pass-1"}, err);
  ASSERT_GT(lan, 0);
  EXPECT_EQ(waitExit(lan), 1);
  EXPECT_THAT(readFile(err), ::testing::HasSubstr("admin provisioning is disabled in LAN mode\n"));
  EXPECT_FALSE(fs::exists(fs::path(data) / "world.json"));

  pid_t make =
      spawn({"-data", data, "-create-admin", "Alice"}, {"ORVANE_ADMIN_PASSWORD=admin-pass-1"}, err);
  ASSERT_GT(make, 0);
  EXPECT_EQ(waitExit(make), 0);
  const std::string log = readFile(err);
  EXPECT_THAT(log, ::testing::HasSubstr("Administrator ready: alice\n"));
  EXPECT_EQ(log.find("admin-pass-1"), std::string::npos);
  ASSERT_TRUE(fs::exists(fs::path(data) / "world.json"));

  const int port = freePort();
  fs::create_directories(dir / "site");
  fs::create_directories(dir / "downloads");
  pid_t server = spawn({"-data", data, "-addr", "127.0.0.1:" + std::to_string(port), "-site",
                        (dir / "site").string(), "-downloads", (dir / "downloads").string()},
                       {}, (dir / "server.txt").string());
  ASSERT_GT(server, 0);

  const std::string body = R"({"login":"ALICE","password":"admin-pass-1"})";
  const std::string request =
      "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string answer;
  // The process needs a moment to load the world and listen.
  for (int i = 0; i < 300 && answer.empty(); ++i) {
    answer = exchange(port, request);
    if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(server, SIGTERM);
  EXPECT_EQ(waitExit(server), 0);

  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(std::regex_search(
      answer, std::regex(R"(\r\n\r\n\{"admin":true,"login":"Alice","token":"[0-9a-f]{48}"\}\n$)")))
      << answer;
  fs::remove_all(dir);
}

}  // namespace
