#include "main/process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "main/backups.h"
#include "main/endpoints.h"
#include "main/handler.h"
#include "main/http_server.h"
#include "main/metrics.h"
#include "main/metrics_listener.h"
#include "main/operating_env.h"
#include "main/ticker.h"
#include "world/log.h"
#include "world/rules.h"
#include "expedition/expedition.h"
#include "world/store.h"

namespace orvane {

namespace {

enum class Kind { text, boolean };

struct FlagDef {
  const char* name;
  Kind kind;
  const char* help;
  std::string Flags::*text;  // for text flags
};

// Sorted by name: the usage lists them in this order.
const FlagDef kFlags[] = {
    {"addr", Kind::text, "listen address", &Flags::addr},
    {"create-admin", Kind::text,
     "create or reset an admin using ORVANE_ADMIN_PASSWORD, then exit", &Flags::createAdmin},
    {"data", Kind::text, "world data folder", &Flags::data},
    {"downloads", Kind::text, "game downloads folder", &Flags::downloads},
    {"lan", Kind::boolean, "LAN-only mode", nullptr},
    {"site", Kind::text, "site assets folder", &Flags::site},
};

const FlagDef* findFlag(std::string_view name) {
  for (const auto& f : kFlags) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

std::optional<bool> parseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    return false;
  }
  return std::nullopt;
}

// The ticker of the maintenance task: fires every `every`, the first time `every` after start.
// While a tick runs, one further tick may wait and runs right after it; others are dropped.
class MaintenanceTimer {
 public:
  MaintenanceTimer(Server& s, std::chrono::milliseconds every)
      : s_(s), every_(every), thread_([this] { loop(); }) {}
  ~MaintenanceTimer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  using Clock = std::chrono::steady_clock;

  void loop() {
    Clock::time_point schedule = Clock::now() + every_;
    Clock::time_point fired{};
    bool waiting = false;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (!waiting) {
        if (cv_.wait_until(lock, schedule, [&] { return done_; })) return;
        fired = schedule;
        schedule += every_;
      }
      if (done_) return;
      waiting = false;
      lock.unlock();
      // The tick's time is the wall-clock moment it fired, also when it had to wait.
      auto late = std::chrono::duration_cast<WallClock::duration>(Clock::now() - fired);
      maintenanceTick(s_, s_.now() - late);
      lock.lock();
      if (auto due = passedTicks(schedule, Clock::now(), every_)) {
        waiting = true;
        fired = *due;
      }
    }
  }

  Server& s_;
  std::chrono::milliseconds every_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void printErr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Every connection holds a descriptor: take all that the hard limit allows instead of the soft
// limit inherited from the shell (often 1024). A refusal leaves the limit as it was.
void raiseOpenFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

std::optional<std::chrono::steady_clock::time_point> passedTicks(
    std::chrono::steady_clock::time_point& schedule, std::chrono::steady_clock::time_point now,
    std::chrono::steady_clock::duration every) {
  if (schedule > now) return std::nullopt;
  auto first = schedule;
  auto missed = (now - schedule) / every + 1;
  schedule += missed * every;
  return first;
}

std::string usageText() {
  std::string out = "Usage of orvane:\n";
  Flags defaults;
  for (const auto& f : kFlags) {
    out += "  -";
    out += f.name;
    if (f.kind == Kind::text) out += " string";
    out += "\n    \t";
    out += f.help;
    if (f.kind == Kind::text && !(defaults.*f.text).empty()) {
      out += " (default \"" + defaults.*f.text + "\")";
    }
    out += "\n";
  }
  return out;
}

int parseFlags(const std::vector<std::string>& args, Flags& flags, std::string& output) {
  auto fail = [&](const std::string& error) {
    output = error + "\n" + usageText();
    return 2;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the flags
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + std::string(arg));
    }
    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    const FlagDef* def = findFlag(name);
    if (!def) {
      if (name == "h" || name == "help") {
        output = usageText();
        return 0;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (def->kind == Kind::boolean) {
      if (!value) {
        flags.lan = true;
        continue;
      }
      auto b = parseBool(*value);
      if (!b) {
        return fail("invalid boolean value \"" + *value + "\" for -" + std::string(name) +
                    ": parse error");
      }
      flags.lan = *b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    flags.*def->text = *value;
  }
  return -1;
}

int runProcess(int argc, char** argv, const HttpLimits& limits) {
  Flags flags;
  {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string output;
    int code = parseFlags(args, flags, output);
    if (code >= 0) {
      printErr(output);
      return code;
    }
  }
  OperatingEnv env;
  if (std::string bad = readOperatingEnv(std::getenv, env); !bad.empty()) {
    printErr(bad);
    return 2;
  }
  metrics();  // its clock gives the process start time

  std::string error;
  std::unique_ptr<Server> s = openServer(flags.data, flags.lan, error);
  if (!s) fatal(error);
  s->writeFile = countedWriter(std::move(s->writeFile), s->now);
  s->afterSave = [](size_t answered) { observeSaveBatch(answered); };

  if (!flags.createAdmin.empty()) {
    return provisionAdmin(*s, flags.createAdmin, flags.lan, std::getenv("ORVANE_ADMIN_PASSWORD"));
  }

  struct stat st {};
  if (::stat(s->file.c_str(), &st) != 0 && errno == ENOENT) {
    std::string err = save(*s);
    if (!err.empty()) fatal(err);
  }

  // Writing to a peer that has gone must fail as an error, not end the process. The stop
  // signals are blocked before any thread exists, so that only the signal thread receives them.
  ::signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();
  sigset_t stopSet = stopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);

  Handler handler(*s, flags.site, flags.downloads);
  HttpServer http([&handler](const Request& r) { return handler.dispatch(r); }, limits);

  std::unique_ptr<MetricsListener> metricsPort;
  if (!env.metricsAddr.empty()) metricsPort = std::make_unique<MetricsListener>(*s, http);

  MaintenanceTimer timer(*s, std::chrono::seconds(10));
  std::unique_ptr<Backups> backups;
  std::unique_ptr<BackupTimer> backupTimer;
  if (env.backupEvery.count() > 0) {
    backups = std::make_unique<Backups>(s->file, flags.data + "/backups", env.backupKeep);
    backupTimer = std::make_unique<BackupTimer>(*backups, env.backupEvery, s->now);
  }

  // Only the first signal is acted upon; a later one stays pending and changes nothing.
  std::thread signalTask([&http, &metricsPort, stopSet] {
    int sig = 0;
    sigwait(&stopSet, &sig);
    http.stop();
    if (metricsPort) metricsPort->stop();
  });

  logLine("The Orvane " + std::string(kVersion) + " on " + flags.addr +
          ", LAN=" + (flags.lan ? "true" : "false"));

  std::string listenError = http.listen(flags.addr);
  if (!listenError.empty()) fatal(listenError);
  if (metricsPort) {
    if (std::string e = metricsPort->start(env.metricsAddr); !e.empty()) fatal(e);
    logLine("metrics on " + env.metricsAddr);
  }
  if (backupTimer) {
    logLine("backups every " + std::to_string(env.backupEvery.count()) + "s, keeping " +
            std::to_string(env.backupKeep));
  }
  http.serve();
  signalTask.join();
  // Requests already on the worker pool finish first, so that the last save holds their changes.
  http.drain();

  // The last save also settles every answer still waiting for the disk.
  SaveTicket last;
  {
    Lock lock(s->mu);
    last = s->dirty ? persist(*s) : lastTicket(*s);
  }
  waitSaved(*s, last);
  return 0;
}

}  // namespace orvane
