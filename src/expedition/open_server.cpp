// openServer lives beside the load-time repair: it is the one place that runs normalize, and a
// world-level caller of an expedition function would break the one-way order of the libraries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "expedition/expedition.h"
#include "world/store.h"
#include "world/world_file.h"

namespace orvane {

namespace {

// Reads the whole file; `missing` is set (and the read counts as a success) when it does not
// exist.
Status readWhole(const std::string& path, std::string& out, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return {};
    }
    return Status::error(systemError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(size_t(st.st_size) + 1);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Status::error(systemError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return {};
}

}  // namespace

Status makeFolders(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Status::error(systemError("mkdir", path, ENOTDIR));
  }
  // A folder behind a parent this user may not enter: say so, rather than what mkdir would
  // answer for a name it cannot see ("file exists" for a link into such a folder).
  if (errno != ENOENT) return Status::error(systemError("mkdir", path, errno));
  // Create the parent first, skipping trailing separators of this path.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (Status e = makeFolders(parent, mode); !e.ok()) return e;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it in the meantime.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Status::error(systemError("mkdir", path, err));
  }
  return {};
}

std::unique_ptr<Server> openServer(const std::string& dataFolder, bool lan, Status& error) {
  error = Status();
  if (Status e = makeFolders(dataFolder.empty() ? "." : dataFolder, 0700); !e.ok()) {
    error = std::move(e);
    return nullptr;
  }
  auto server = std::make_unique<Server>();
  // Released before `server` is destroyed or handed out.
  Lock lock(server->mu);
  int64_t seed = server->random(1000000000) + 1;
  server->world = newWorld(seed);
  server->file = (std::filesystem::path(dataFolder) / "world.json").lexically_normal().string();
  server->lan = lan;
  server->dirty = false;

  std::string text;
  bool missing = false;
  if (Status e = readWhole(server->file, text, missing); !e.ok()) {
    error = std::move(e);
    return nullptr;
  }
  if (!missing) {
    if (Status e = decodeWorld(text, server->world); !e.ok()) {
      error = Status::error("world.json: " + e.text());
      return nullptr;
    }
  }
  normalize(server->world);
  // A save cut short by a crash leaves its temporary file; it holds nothing the world file lacks.
  std::error_code ignored;
  std::filesystem::remove(server->file + ".tmp", ignored);
  // Likewise the second name of a file a save replaced (atomicRewrite).
  std::filesystem::remove(server->file + ".old", ignored);
  return server;
}

}  // namespace orvane
