#include "world/store.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>

namespace orvane {

std::string errnoText(int err) {
  std::string m = std::strerror(err);
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = char(m[0] - 'A' + 'a');
  return m;
}

std::string systemError(std::string_view op, const std::string& path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errnoText(err);
  return text;
}

World newWorld(int64_t seed) {
  World w;
  w.Seed = seed;
  w.Multiplayer = true;
  return w;
}

namespace {

// Writes every piece in order, as many as one writev takes at a time; a short write resumes
// where it stopped, within a piece if need be.
Status writeAll(int fd, const FileBytes& bytes, const std::string& name) {
  std::span<const std::string_view> rest = bytes.pieces();
  size_t skip = 0;  // of rest.front(), already written
  std::array<iovec, 512> iov;
  while (!rest.empty()) {
    size_t n = 0;
    for (size_t i = 0; i < rest.size() && n < iov.size(); ++i) {
      std::string_view piece = i == 0 ? rest[0].substr(skip) : rest[i];
      if (!piece.empty()) iov[n++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    if (n == 0) break;  // only empty pieces left
    ssize_t written = ::writev(fd, iov.data(), int(n));
    if (written < 0) {
      if (errno == EINTR) continue;
      return Status::error(systemError("write", name, errno));
    }
    // A regular file takes at least one byte or reports why not; nothing written and no
    // reason would loop for ever.
    if (written == 0) return Status::error(systemError("write", name, EIO));
    for (size_t done = size_t(written); !rest.empty();) {
      const size_t left = rest[0].size() - skip;
      if (done < left) {
        skip += done;
        break;
      }
      done -= left;
      skip = 0;
      rest = rest.subspan(1);
    }
  }
  return {};
}

// Make a rename durable. The new file is already in place, so a folder that cannot be opened or
// flushed (some file systems refuse) is not reported as a failed save.
void syncFolderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

Status replaceFile(const std::string& path, const FileBytes& bytes, const FileOwner* owner) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Status::error(systemError("open", tmp, errno));

  Status failure;
  if (owner && ::fchown(fd, owner->uid, owner->gid) != 0) {
    failure = Status::error(systemError("chown", tmp, errno));
  }
  if (failure.ok()) failure = writeAll(fd, bytes, tmp);
  if (failure.ok() && ::fsync(fd) != 0) failure = Status::error(systemError("sync", tmp, errno));
  if (::close(fd) != 0 && failure.ok()) failure = Status::error(systemError("close", tmp, errno));
  if (failure.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) {
    failure = Status::error("rename " + tmp + " " + path + ": " + errnoText(errno));
  }
  if (!failure.ok()) {
    // A half-written temporary file is of no use to anyone and would only fill the disk.
    ::unlink(tmp.c_str());
    return failure;
  }
  syncFolderOf(path);
  return {};
}

}  // namespace

Status atomicWrite(const std::string& path, const FileBytes& bytes) {
  return atomicWriteAs(path, bytes, nullptr);
}

Status atomicWriteAs(const std::string& path, const FileBytes& bytes, const FileOwner* owner) {
  return replaceFile(path, bytes, owner);
}

Status atomicRewrite(const std::string& path, const FileBytes& bytes, const FileOwner* owner) {
  // Another name for the file about to be replaced, so that the rename does not free its blocks
  // (and the folder's sync does not wait for that); retireReplaced frees them later. Where no
  // link can be made (the first save, a file system without links), the rename frees them.
  const std::string old = path + ".old";
  ::unlink(old.c_str());
  const bool kept = ::link(path.c_str(), old.c_str()) == 0;
  Status failure = replaceFile(path, bytes, owner);
  // Nothing was replaced: the second name of the file in place goes at once.
  if (!failure.ok() && kept) ::unlink(old.c_str());
  return failure;
}

void retireReplaced(const std::string& path) { ::unlink((path + ".old").c_str()); }

}  // namespace orvane
