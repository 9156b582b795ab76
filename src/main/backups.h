// Automatic backups of the world file: every so often a copy of world.json goes to
// <data>/backups/world-YYYYMMDDTHHMMSSZ.json, and the oldest copies beyond a count are removed.
//
// Every save replaces world.json by a rename and never writes it in place, so a hard link to the
// current file is an instant, consistent backup; where the file system refuses links, the file
// is copied (through a temporary file and a rename, so a half copy never carries a backup's
// name). Backups need no server lock. A failed backup is reported and changes nothing else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "world/records.h"
#include "world/store.h"

namespace orvane {

// Appends a whole file to `bytes`.
Status readWhole(const std::string& path, std::string& bytes);

// "world-20260305T140700Z.json" for that moment in UTC.
std::string backupName(Time at);
// True for a name of that form (the only files rotation ever removes).
bool isBackupName(std::string_view name);

class Backups {
 public:
  // `worldFile` is the file to back up, `folder` where the copies go (made with mode 700 when
  // missing), `keep` how many copies stay (at least 1). The folder and copies made here are
  // given to `owner` when set (a root process in a folder of another user, data_folder.h).
  Backups(std::string worldFile, std::string folder, int keep,
          std::optional<FileOwner> owner = std::nullopt);

  // Makes the backup named by `at`, then removes the oldest backups beyond `keep`. A backup of
  // that name that already exists is kept as it is. Fails with the first error ("link ...: ...",
  // "open ...: ..."). Not thread-safe: one timer calls it.
  Status make(Time at);

  // The link call, replaceable so that tests can make the file system refuse links. Returns 0
  // or an errno value.
  std::function<int(const std::string& from, const std::string& to)> link;

 private:
  Status copy(const std::string& to);
  Status rotate();

  std::string worldFile_;
  std::string folder_;
  int keep_;
  std::optional<FileOwner> owner_;
};

// Runs `backups.make` every `every` (the first time `every` after the start) with the time from
// `now`, logs a failure as "backup world: <reason>" and counts each outcome in the process's
// metrics. Stops and joins its thread when destroyed.
class BackupTimer {
 public:
  BackupTimer(Backups& backups, std::chrono::milliseconds every, std::function<Time()> now);
  ~BackupTimer();
  BackupTimer(const BackupTimer&) = delete;
  BackupTimer& operator=(const BackupTimer&) = delete;

 private:
  void loop();

  Backups& backups_;
  std::chrono::milliseconds every_;
  std::function<Time()> now_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace orvane
