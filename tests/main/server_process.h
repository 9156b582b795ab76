// The real orvane binary as a child process, for the tests that start it as an operator would.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "../test_files.h"

extern char** environ;

namespace orvane::testing {

// "127.0.0.1:<port>", the address a test server listens on.
inline std::string portAddr(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The address to start a test server on: loopback, any free port. The server names the port it
// took in its banner (ServerProcess::waitListening), so parallel tests never race for one.
inline const std::string kAnyPort = "127.0.0.1:0";

// A user and group to run a process as (a root test running it as another user).
struct RunAs {
  uid_t uid;
  gid_t gid;
};

// One orvane process; its standard error goes to `errFile` (appended to when `append`, so that
// several runs on one data folder keep one log), and it runs as `runAs` when given. With
// `openFiles`, its descriptor limit (soft and hard, as `prlimit --nofile=N` sets it) is lowered to
// that before it starts. Killed with
// SIGKILL if still running when destroyed.
class ServerProcess {
 public:
  // Runs `entry` in a forked copy of the test itself (for limits only a test can set), with its
  // standard error in `errFile`; the child exits with what `entry` returns.
  ServerProcess(const std::function<int()>& entry, const std::filesystem::path& errFile)
      : errFile_(errFile) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      ::_exit(entry());
    }
  }
  ServerProcess(const std::vector<std::string>& args, const std::filesystem::path& errFile,
                const std::vector<std::string>& env = {}, bool append = false,
                std::optional<RunAs> runAs = std::nullopt, rlim_t openFiles = 0)
      : errFile_(errFile) {
    std::error_code ec;
    if (append && std::filesystem::exists(errFile, ec)) logStart_ = std::filesystem::file_size(errFile, ec);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (openFiles > 0) {
        rlimit files{openFiles, openFiles};
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(126);
      }
      int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
      ::dup2(fd, 2);
      if (runAs && (::setgroups(0, nullptr) != 0 || ::setgid(runAs->gid) != 0 ||
                    ::setuid(runAs->uid) != 0)) {
        ::_exit(126);
      }
      // The test's own settings only: none of the shell's ORVANE_ variables leak in.
      std::vector<std::string> inherited;
      for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("ORVANE_")) inherited.emplace_back(v.substr(0, v.find('=')));
      }
      for (const auto& name : inherited) ::unsetenv(name.c_str());
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(ORVANE_BINARY)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(ORVANE_BINARY, argv.data());
      ::_exit(127);
    }
  }
  ~ServerProcess() { kill9(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  void kill9() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
    }
  }

  // The exit status (128 + signal when killed), or -1 when still running after `wait`.
  int waitExit(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (!exited_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

  // Polls the error output until it holds `text`; false when it did not appear in time. A line
  // logged just after a port opens may not be written yet when the port first answers.
  bool waitText(const std::string& text,
                std::chrono::milliseconds wait = std::chrono::seconds(20)) const {
    auto until = std::chrono::steady_clock::now() + wait;
    while (errText().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Waits for the banner and returns the game port it names: the one the kernel gave when the
  // address asked for port 0. 0 when the process ended or logged no banner in time.
  uint16_t waitListening(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    return waitLoggedPort("The Orvane ", ", LAN=", wait);
  }
  // The same for the metrics port's line.
  uint16_t waitMetricsPort(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    return waitLoggedPort("metrics on ", "\n", wait);
  }

  // Ends the process as a service manager would (SIGTERM) and returns its exit status.
  int stop() {
    signal(SIGTERM);
    return waitExit();
  }

  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  std::string errText() const { return readFile(errFile_); }

 private:
  // The port at the end of the address logged between `start` and `end` on one line.
  uint16_t waitLoggedPort(std::string_view start, std::string_view end,
                          std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Only this run's lines: an appended log holds earlier runs' banners too.
      std::string err = errText();
      size_t from = err.size() < logStart_ ? std::string::npos : err.find(start, logStart_);
      size_t to = from == std::string::npos ? from : err.find(end, from + start.size());
      if (to != std::string::npos) {
        size_t colon = err.rfind(':', to);
        if (colon == std::string::npos || colon < from) return 0;
        return static_cast<uint16_t>(std::atoi(err.c_str() + colon + 1));
      }
      if (waitExit(std::chrono::milliseconds(0)) != -1) return 0;
      if (std::chrono::steady_clock::now() > until) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::filesystem::path errFile_;
  uintmax_t logStart_ = 0;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace orvane::testing
