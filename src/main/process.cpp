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
#include "main/data_folder.h"
#include "main/endpoints.h"
#include "main/http_server.h"
#include "main/metrics.h"
#include "main/metrics_listener.h"
#include "main/operating_env.h"
#include "main/request_handler.h"
#include "main/restore.h"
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
  std::string Flags::*text = nullptr;  // for text flags
  bool Flags::*boolean = nullptr;      // for switches
};

// Sorted by name: the usage lists them in this order.
const FlagDef kFlags[] = {
    {"addr", Kind::text, "listen address", &Flags::addr},
    {"create-admin", Kind::text,
     "create or reset an admin using ORVANE_ADMIN_PASSWORD, then exit", &Flags::createAdmin},
    {"data", Kind::text, "world data folder", &Flags::data},
    {"downloads", Kind::text, "game downloads folder", &Flags::downloads},
    {"lan", Kind::boolean, "LAN-only mode", nullptr, &Flags::lan},
    {"restore", Kind::text,
     "restore this backup file as the world (the server must be stopped), then exit",
     &Flags::restore},
    {"site", Kind::text, "site assets folder", &Flags::site},
    {"version", Kind::boolean, "print the version, then exit", nullptr, &Flags::version},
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

// The world file writer of this process: each file handed to the data folder's owner when that
// is needed (data_folder.h), and one line in the log when writes succeed again after failing.
// Runs on the save writer thread only.
FileWriter worldWriter(std::optional<FileOwner> owner) {
  auto failing = std::make_shared<bool>(false);
  return [owner, failing](const std::string& path, const FileBytes& bytes) {
    Status err = atomicRewrite(path, bytes, owner ? &*owner : nullptr);
    if (!err.ok()) {
      *failing = true;
    } else if (*failing) {
      *failing = false;
      logLine("saves recovered");
    }
    return err;
  };
}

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

std::string boundAddress(const std::string& addr, uint16_t port) {
  std::string_view a = addr;
  if (!a.ends_with(":0")) return addr;
  return addr.substr(0, addr.size() - 1) + std::to_string(port);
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
        flags.*def->boolean = true;
        continue;
      }
      auto b = parseBool(*value);
      if (!b) {
        return fail("invalid boolean value \"" + *value + "\" for -" + std::string(name) +
                    ": parse error");
      }
      flags.*def->boolean = *b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    flags.*def->text = *value;
    if (def->text == &Flags::downloads) flags.downloadsGiven = true;
  }
  return -1;
}

std::string checkSettings(const Flags& flags) {
  std::string errors;
  auto bad = [&](const char* flag, const std::string& value, const std::string& why) {
    errors += "invalid value \"" + value + "\" for -" + flag + ": " + why + "\n";
  };
  if (!flags.createAdmin.empty() && !flags.restore.empty()) {
    errors += "-create-admin and -restore cannot be used together\n";
  }
  // Only the serving road listens and serves the folders.
  if (!flags.createAdmin.empty() || !flags.restore.empty()) return errors;
  std::string why;
  if (!parseListenAddress(flags.addr, true, &why)) {
    bad("addr", flags.addr, why + "; want host:port or :port, with a port from 1 to 65535");
  }
  auto folder = [&](const char* flag, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      bad(flag, path, errnoText(errno));
    } else if (!S_ISDIR(st.st_mode)) {
      bad(flag, path, "not a folder");
    }
  };
  if (!flags.lan) {
    if (!flags.site.empty()) folder("site", flags.site);
    if (flags.downloadsGiven) folder("downloads", flags.downloads);
  }
  return errors;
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
  if (flags.version) {
    std::printf("orvane %s\n", std::string(kVersion).c_str());
    return 0;
  }
  OperatingEnv env;
  if (std::string bad = readOperatingEnv(std::getenv, env); !bad.empty()) {
    printErr(bad);
    return 2;
  }
  if (std::string bad = checkSettings(flags); !bad.empty()) {
    printErr(bad);
    return 2;
  }
  const bool serving = flags.createAdmin.empty() && flags.restore.empty();
  if (const char* trust = std::getenv("ORVANE_TRUST_PROXY");
      serving && trust && *trust && std::string_view(trust) != "1") {
    logLine("ORVANE_TRUST_PROXY is \"" + std::string(trust) +
            "\", not 1: X-Real-IP is ignored, clients are told apart by their own address");
  }

  // The folder is made and locked before the world is read: a second process on it would
  // overwrite this one's saves with its own world.
  std::optional<FileOwner> owner;
  if (Status e = prepareDataFolder(flags.data, owner); !e.ok()) fatal(e.text());
  const FileOwner* fileOwner = owner ? &*owner : nullptr;
  Status error;
  std::unique_ptr<FolderLock> folderLock = FolderLock::take(flags.data, fileOwner, error);
  if (!folderLock) fatal(error.text());
  if (!flags.restore.empty()) return restoreWorld(flags.data, flags.restore, fileOwner);

  metrics();  // its clock gives the process start time
  std::unique_ptr<Server> s = openServer(flags.data, flags.lan, error);
  if (!s) fatal(error.text());
  s->writeFile = countedWriter(worldWriter(owner), s->now);
  s->writeChatFile = [owner](const std::string& path, const FileBytes& bytes) {
    return atomicWriteAs(path, bytes, owner ? &*owner : nullptr);
  };
  if (flags.createAdmin.empty()) {
    Lock lock(s->mu);
    if (Status e = loadChat(s->chat, s->file); !e.ok()) {
      logLine("chat.json: " + e.text() + "; it is kept as chat.json.bad and the chat starts empty");
    }
  }
  s->afterSave = [](size_t answered) { observeSaveBatch(answered); };

  if (!flags.createAdmin.empty()) {
    return provisionAdmin(*s, flags.createAdmin, flags.lan, std::getenv("ORVANE_ADMIN_PASSWORD"));
  }

  struct stat st {};
  if (::stat(s->file.c_str(), &st) != 0 && errno == ENOENT) {
    if (Status err = save(*s); !err.ok()) fatal(err.text());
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
    backups = std::make_unique<Backups>(s->file, flags.data + "/backups", env.backupKeep, owner);
    backupTimer = std::make_unique<BackupTimer>(*backups, env.backupEvery, s->now);
  }

  // Only the first signal is acted upon; a later one stays pending and changes nothing.
  std::thread signalTask([&http, &metricsPort, stopSet] {
    int sig = 0;
    sigwait(&stopSet, &sig);
    logLine("stopping");
    http.stop();
    if (metricsPort) metricsPort->stop();
  });

  // Both ports are open before the banner, so that the banner never claims a start that failed.
  if (Status e = http.listen(flags.addr); !e.ok()) fatal(e.text());
  if (metricsPort) {
    if (Status e = metricsPort->start(env.metricsAddr); !e.ok()) {
      fatal("metrics port (ORVANE_METRICS_ADDR): " + e.text() +
            "; every world on this machine needs a metrics port of its own");
    }
  }
  logLine("The Orvane " + std::string(kVersion) + " on " + boundAddress(flags.addr, http.port()) +
          ", LAN=" + (flags.lan ? "true" : "false"));
  if (metricsPort) logLine("metrics on " + boundAddress(env.metricsAddr, metricsPort->port()));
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
  if (!waitSaved(*s, last).ok()) {
    // The writer has logged why; a clean exit status would tell the service manager that
    // nothing was lost.
    logLine("stopped without saving: the changes since the last good save are lost");
    return 1;
  }
  return 0;
}

}  // namespace orvane
