#include "main/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "expedition/expedition.h"

namespace orvane {

namespace {

std::string inFolder(const std::string& folder, const char* name) {
  return (std::filesystem::path(folder.empty() ? "." : folder) / name).string();
}

// The holder's pid as it wrote it into the lock file, or empty.
std::string holderPid(int fd) {
  char buf[32];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return {};
  std::string pid;
  for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) pid += buf[i];
  return pid;
}

}  // namespace

Status prepareDataFolder(const std::string& folder, std::optional<FileOwner>& owner) {
  const std::string path = folder.empty() ? "." : folder;
  owner.reset();
  // The folder error as the world store would give it ("mkdir <path>: <reason>").
  if (Status e = makeFolders(path, 0700); !e.ok()) return e;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Status::error("data folder " + path + ": " + errnoText(errno));
  }
  if (::geteuid() == 0) {
    if (st.st_uid != 0 || st.st_gid != 0) owner = FileOwner{st.st_uid, st.st_gid};
  } else if (st.st_uid != ::geteuid()) {
    return Status::error("data folder " + path + " belongs to uid " + std::to_string(st.st_uid) +
                         ", not to this user (uid " + std::to_string(::geteuid()) +
                         "): run as its owner, or as root, so that its files keep their owner");
  }
  const std::string probe =
      inFolder(folder, (".orvane-write-test-" + std::to_string(::getpid())).c_str());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Status::error("data folder " + path +
                         " is not writable: " + systemError("open", probe, errno));
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

std::unique_ptr<FolderLock> FolderLock::take(const std::string& folder, const FileOwner* owner,
                                             Status& error) {
  const std::string path = inFolder(folder, kLockFileName);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = Status::error(systemError("open", path, errno));
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK) {
      std::string pid = holderPid(fd);
      error = Status::error("data folder " + (folder.empty() ? std::string(".") : folder) +
                            " is in use by another orvane process" +
                            (pid.empty() ? "" : " (pid " + pid + ")"));
    } else {
      error = Status::error(systemError("lock", path, err));
    }
    ::close(fd);
    return nullptr;
  }
  // A lock file made by root for a folder of another user must stay usable by that user.
  if (owner && ::fchown(fd, owner->uid, owner->gid) != 0) {
    error = Status::error(systemError("chown", path, errno));
    ::close(fd);
    return nullptr;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // The pid only helps a refused process name the holder: a failure to write it is no reason
  // to refuse the start.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

FolderLock::~FolderLock() { ::close(fd_); }

}  // namespace orvane
