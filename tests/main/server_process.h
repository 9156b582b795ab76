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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"

namespace orvane::testing {

// "127.0.0.1:<port>", the address a test server listens on.
inline std::string portAddr(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// An empty folder <temporary folder>/<name>-<pid>, made afresh.
inline std::filesystem::path freshFolder(const std::string& name) {
  std::filesystem::path p =
      std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
  ServerProcess(const std::vector<std::string>& args, const std::filesystem::path& errFile,
                const std::vector<std::string>& env = {}, bool append = false,
                std::optional<RunAs> runAs = std::nullopt, rlim_t openFiles = 0)
      : errFile_(errFile) {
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

  // Polls until the port takes connections; false when the process ended first.
  bool waitReady(uint16_t port, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      if (Client(port).connected()) return true;
      if (waitExit(std::chrono::milliseconds(0)) != -1) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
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

  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  std::string errText() const { return readFile(errFile_); }

 private:
  std::filesystem::path errFile_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace orvane::testing
