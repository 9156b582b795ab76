/*
 * Puts a backup's bytes in place of the world file after keeping the current one under a second
 * name. Reading, decoding and keeping all come before the replacement, so a refusal there leaves
 * world.json as it was. The decoded world serves only as a check and for the log's counts; the
 * bytes written are those read.
 */
#include "main/restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "main/backups.h"
#include "world/log.h"
#include "world/world_file.h"

namespace orvane {

namespace {

// Keeps the world file about to be replaced under `kept`; `none` when there is none to keep.
Status keepReplaced(const std::string& file, const std::string& kept, const FileOwner* owner,
                    bool& none) {
  // Only ENOENT counts as no file; after another error the steps below still run, and their
  // failure stops the restore.
  none = ::access(file.c_str(), F_OK) != 0 && errno == ENOENT;
  if (none) return {};
  // link() fails when its new name exists, so an older kept file goes first.
  if (::unlink(kept.c_str()) != 0 && errno != ENOENT) {
    return Status::error(systemError("remove", kept, errno));
  }
  if (::link(file.c_str(), kept.c_str()) == 0) return {};
  // Links refused here: a copy keeps it just as well.
  std::string bytes;
  if (Status e = readWhole(file, bytes); !e.ok()) return e;
  return atomicWriteAs(kept, bytes, owner);
}

}  // namespace

int restoreWorld(const std::string& folder, const std::string& backup, const FileOwner* owner) {
  const std::string file =
      (std::filesystem::path(folder.empty() ? "." : folder) / "world.json").string();
  // Held in memory before keepReplaced unlinks anything, so `backup` may itself be the
  // .before-restore file.
  std::string bytes;
  if (Status e = readWhole(backup, bytes); !e.ok()) {
    logLine("restore refused: " + e.text());
    return 1;
  }
  World world = newWorld(1);
  if (Status e = decodeWorld(bytes, world); !e.ok()) {
    logLine("restore refused: " + backup + " is not a world: " + e.text());
    return 1;
  }
  const std::string kept = file + ".before-restore";
  bool none = false;
  if (Status e = keepReplaced(file, kept, owner, none); !e.ok()) {
    logLine("restore refused: the world file could not be kept: " + e.text());
    return 1;
  }
  if (Status e = atomicWriteAs(file, bytes, owner); !e.ok()) {
    logLine("restore failed, " + file + " is unchanged: " + e.text());
    return 1;
  }
  logLine("restored " + file + " from " + backup + ": " + std::to_string(world.Players.size()) +
          " players, seed " + std::to_string(world.Seed) +
          (none ? "; there was no world file before" : "; the world it replaced is kept as " + kept));
  return 0;
}

}  // namespace orvane
