/*
 * A timer thread wakes at a fixed interval and has the world file hard-linked, or copied where
 * links are refused, under a name made from the UTC time. The folder is then trimmed to the newest
 * copies, using the fact that the names sort by time. Link, copy and rotation run only on that
 * thread and without the timer's mutex, which guards just the stop flag. Failures come back as a
 * Status, and the loop logs them and carries on.
 */
#include "main/backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "main/metrics.h"
#include "world/log.h"
#include "world/store.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "world-";
constexpr std::string_view kSuffix = "Z.json";

// Flushes the folder itself, so that a new backup's name survives a power loss. This is best
// effort: a folder that cannot be opened is skipped.
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

Status readWhole(const std::string& path, std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::error(systemError("open", path, errno));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is built before the close, which may overwrite errno. Bytes read so far stay in
      // the caller's string.
      Status error = Status::error(systemError("read", path, errno));
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    bytes.append(buf, size_t(n));
  }
  ::close(fd);
  return {};
}

// Fractions of a second are cut off, so two moments within one second share a name, and make()
// then leaves the first backup in place.
std::string backupName(Time at) {
  std::time_t t = WallClock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[40];
  size_t n = std::strftime(buf, sizeof buf, "world-%Y%m%dT%H%M%SZ.json", &utc);
  return std::string(buf, n);
}

// Checks the shape only, not the date: 27 characters, with digits everywhere in the stamp except
// the T at index 8. Rotation deletes by this test, so loosening it would put other files in the
// folder at risk.
bool isBackupName(std::string_view name) {
  // world- YYYYMMDD T HHMMSS Z.json
  if (name.size() != kPrefix.size() + 15 + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  std::string_view stamp = name.substr(kPrefix.size(), 15);
  for (size_t i = 0; i < stamp.size(); ++i) {
    bool ok = i == 8 ? stamp[i] == 'T' : (stamp[i] >= '0' && stamp[i] <= '9');
    if (!ok) return false;
  }
  return true;
}

// keep is raised to at least 1, so rotation cannot remove every backup, and a negative number
// never reaches the size_t casts in rotate().
Backups::Backups(std::string worldFile, std::string folder, int keep,
                 std::optional<FileOwner> owner)
    : link([](const std::string& from, const std::string& to) {
        return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      }),
      worldFile_(std::move(worldFile)),
      folder_(std::move(folder)),
      keep_(std::max(1, keep)),
      owner_(owner) {}

Status Backups::make(Time at) {
  // Only a folder created by this call changes owner; one that already exists keeps its owner and
  // mode.
  if (::mkdir(folder_.c_str(), 0700) == 0) {
    if (owner_ && ::chown(folder_.c_str(), owner_->uid, owner_->gid) != 0) {
      return Status::error(systemError("chown", folder_, errno));
    }
  } else if (errno != EEXIST) {
    return Status::error(systemError("mkdir", folder_, errno));
  }
  const std::string target = (fs::path(folder_) / backupName(at)).string();
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    int err = link(worldFile_, target);
    if (err == ENOENT || err == ENOTDIR || err == EACCES || err == ENOSPC || err == EROFS) {
      // A copy would fail the same way; say what the link met.
      return Status::error("link " + worldFile_ + " " + target + ": " + errnoText(err));
    }
    if (err != 0) {
      // Links refused here (another file system, no link support, too many links): copy.
      if (Status e = copy(target); !e.ok()) return e;
    }
    syncFolder(folder_);
  }
  return rotate();
}

// Holds the whole world file in memory while copying.
Status Backups::copy(const std::string& to) {
  std::string bytes;
  if (Status e = readWhole(worldFile_, bytes); !e.ok()) return e;
  return atomicWriteAs(to, bytes, owner_ ? &*owner_ : nullptr);
}

Status Backups::rotate() {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isBackupName(name)) names.push_back(std::move(name));
  }
  if (ec) return Status::error("read folder " + folder_ + ": " + errnoText(ec.value()));
  if (names.size() <= size_t(keep_)) return {};
  // The names sort by time.
  std::sort(names.begin(), names.end());
  Status error;
  // Removes from the oldest end: with 10 names and keep 7, indexes 0, 1 and 2 go. A failed removal
  // does not stop the others, and the first error is the one returned. A file that is already gone
  // is no error.
  for (size_t i = 0; i + size_t(keep_) < names.size(); ++i) {
    std::string path = (fs::path(folder_) / names[i]).string();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && error.ok()) {
      error = Status::error(systemError("remove", path, errno));
    }
  }
  return error;
}

BackupTimer::BackupTimer(Backups& backups, std::chrono::milliseconds every,
                         std::function<Time()> now)
    : backups_(backups), every_(every), now_(std::move(now)), thread_([this] { loop(); }) {}

BackupTimer::~BackupTimer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  // Waits for a backup already in progress to finish; a timer that is merely waiting wakes at
  // once.
  thread_.join();
}

void BackupTimer::loop() {
  // Waits are measured on the steady clock, so setting the system time does not shift the
  // schedule; now_ only supplies the time for the name.
  auto next = std::chrono::steady_clock::now() + every_;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (cv_.wait_until(lock, next, [&] { return done_; })) return;
    // Released during the backup, so that the destructor can set the stop flag without waiting for
    // the disk.
    lock.unlock();
    Time at = now_();
    Status error = backups_.make(at);
    // Counted like saves: every attempt, and the failed ones among them.
    metrics().observeBackup(error.ok(), at);
    if (!error.ok()) logLine("backup world: " + error.text());
    lock.lock();
    // A backup that took longer than the interval does not make the next ones pile up.
    next += every_;
    auto now = std::chrono::steady_clock::now();
    // With a 10 minute interval, a backup due at 12:00 that ends at 12:04 leaves the next at
    // 12:10. If it ends at 12:25, the missed 12:10 is dropped and the next runs at 12:35.
    if (next < now) next = now + every_;
  }
}

}  // namespace orvane
