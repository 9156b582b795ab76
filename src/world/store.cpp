#include "world/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "world/log.h"
#include "world/world_file.h"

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

namespace {

// The first real that cannot be written, in the order the file would hold it.
std::string unsupportedValue(const World& world) {
  double bad = 0;
  auto check = [&](double v) {
    if (!std::isfinite(v)) {
      bad = v;
      return true;
    }
    return false;
  };
  auto point = [&](const Point& p) { return check(p.X) || check(p.Z); };
  [&] {
    for (const auto& [login, p] : world.Players) {
      if (point(p.pos) || point(p.Camp)) return;
      for (const Building& b : p.Buildings) {
        if (point(b.pos)) return;
      }
      for (const Unit& u : p.Units) {
        if (point(u.pos) || point(u.Goal)) return;
      }
      if (point(p.Cave)) return;
      if (p.Enemy && point(p.Enemy->pos)) return;
    }
  }();
  std::string name = std::isnan(bad) ? "NaN" : (bad > 0 ? "+Inf" : "-Inf");
  return "json: unsupported value: " + name;
}

}  // namespace

World newWorld(int64_t seed) {
  World w;
  w.Seed = seed;
  w.Multiplayer = true;
  return w;
}

std::string save(Server& server) {
  std::string& bytes = server.saveBuffer;
  if (!encodeWorld(server.world, bytes)) return unsupportedValue(server.world);
  std::string err = server.writeFile(server.file, bytes);
  if (!err.empty()) return err;
  server.dirty = false;
  return {};
}

void persist(Server& server) {
  server.dirty = true;
  if (std::string err = save(server); !err.empty()) logLine("save world: " + err);
}

std::string atomicWrite(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return systemError("open", tmp, errno);

  std::string failure;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = systemError("write", tmp, errno);
      break;
    }
    done += size_t(n);
  }
  if (failure.empty() && ::fsync(fd) != 0) failure = systemError("sync", tmp, errno);
  if (::close(fd) != 0 && failure.empty()) failure = systemError("close", tmp, errno);
  if (!failure.empty()) return failure;

  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return "rename " + tmp + " " + path + ": " + errnoText(errno);
  }

  // Make the rename itself durable. The new file is already in place, so a folder that cannot
  // be opened or flushed (some file systems refuse) is not reported as a failed save.
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace orvane
