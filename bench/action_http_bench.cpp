// Accepted actions per second over HTTP, each of which writes the whole world file, beside the
// plain write()+fsync of a file of the same size in the same folder: the file write is the
// floor under every accepted action, so the ratio shows what the rest of the request costs.
// Usage: action_http_bench <orvane binary> <players> <seconds> [port]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "world/camp.h"
#include "world/store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One request on a kept-alive connection; returns the status (0 on a broken connection).
int request(int fd, const std::string& path, const std::string& body, const std::string& token,
            std::string& answer) {
  std::string req =
      "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  req += "\r\n" + body;
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
    return 0;
  std::string raw;
  char buf[65536];
  size_t head = std::string::npos, want = 0;
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    raw.append(buf, static_cast<size_t>(n));
    if (head == std::string::npos) {
      head = raw.find("\r\n\r\n");
      if (head == std::string::npos) continue;
      size_t cl = raw.find("Content-Length: ");
      if (cl == std::string::npos || cl > head) cl = raw.find("content-length: ");
      want = cl == std::string::npos ? 0 : std::stoul(raw.substr(cl + 16));
    }
    if (raw.size() >= head + 4 + want) break;
  }
  answer = raw.substr(head + 4, want);
  return std::stoi(raw.substr(9, 3));
}

// A world of `players` camps with a placeholder password (nobody logs in to those).
void makeWorld(const fs::path& data, int players) {
  fs::create_directories(data);
  orvane::Server s;
  s.world = orvane::newWorld(4711);
  s.file = (data / "world.json").string();
  for (int i = 0; i < players; ++i) {
    const std::string login = "filler" + std::to_string(i);
    s.world.Players.insert_or_assign(login, orvane::newPlayer(s, login, login, "00:00", false));
  }
  const std::string err = orvane::save(s).text();
  if (!err.empty()) {
    std::fprintf(stderr, "save: %s\n", err.c_str());
    std::exit(1);
  }
}

// Plain whole-file writes with fsync, as many as fit in `seconds`.
double plainWrites(const fs::path& folder, size_t bytes, double seconds) {
  const std::string text(bytes, 'x');
  const std::string path = (folder / "plain.json").string();
  int64_t n = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd) != 0) {
      std::perror("plain write");
      std::exit(1);
    }
    ::close(fd);
    ++n;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  fs::remove(path);
  return static_cast<double>(n) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <orvane binary> <players> <seconds> [port]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const int players = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  const int port = argc > 4 ? std::atoi(argv[4]) : 18590;

  std::string tmpl = (fs::temp_directory_path() / "orvane-action-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  const fs::path data = root / "data";
  fs::create_directories(root / "site");
  makeWorld(data, players);

  const std::string addr = "127.0.0.1:" + std::to_string(port);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(binary.c_str(), binary.c_str(), "-addr", addr.c_str(), "-data", data.c_str(), "-site",
            (root / "site").c_str(), "-downloads", (root / "site").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int fd = -1;
  for (int i = 0; i < 200 && fd < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fd = connectTo(port);
  }
  if (fd < 0) {
    std::fprintf(stderr, "server did not start\n");
    ::kill(pid, SIGKILL);
    return 1;
  }

  std::string answer;
  if (request(fd, "/api/register", R"({"login":"bencher","password":"bench-password-1"})", "",
              answer) != 200) {
    std::fprintf(stderr, "register: %s\n", answer.c_str());
    ::kill(pid, SIGKILL);
    return 1;
  }
  const size_t t = answer.find("\"token\":\"");
  const std::string token = answer.substr(t + 9, 48);

  // One player may make 220 game requests a minute, so at most that many actions are timed; the
  // figure is accepted actions per second of time spent waiting for their answers.
  int64_t accepted = 0, refused = 0;
  double busy = 0;
  bool on = false;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    on = !on;
    const auto start = Clock::now();
    const int status = request(
        fd, "/api/action",
        std::string(R"({"kind":"pvp","enabled":)") + (on ? "true" : "false") + "}", token, answer);
    if (status == 200) {
      busy += std::chrono::duration<double>(Clock::now() - start).count();
      ++accepted;
    } else if (status == 429) {
      break;
    } else {
      ++refused;
      if (status == 0) break;
    }
  }
  ::close(fd);
  const size_t fileBytes = fs::file_size(data / "world.json");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);

  const double actionsPerSecond = busy > 0 ? static_cast<double>(accepted) / busy : 0;
  const double writesPerSecond = plainWrites(data, fileBytes, std::max(busy, 1.0));
  std::printf(
      "players=%d file=%zu bytes  actions: %lld accepted (%.1f/s)  plain write+fsync: %.1f/s  "
      "ratio %.2f\n",
      players + 1, fileBytes, static_cast<long long>(accepted), actionsPerSecond, writesPerSecond,
      actionsPerSecond / writesPerSecond);
  fs::remove_all(root);
  return refused == 0 ? 0 : 1;
}
