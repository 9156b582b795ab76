// The -restore road: puts a backup in place of <data>/world.json without harming any backup.
#pragma once

#include <string>

#include "world/store.h"

namespace orvane {

// Restores `backup` as the world of `folder`. The caller has prepared the folder and holds its
// lock (data_folder.h), so no server runs on it. In this order:
//   1. reads the backup and checks that it loads as a world; otherwise nothing changes;
//   2. keeps the world file it replaces as <folder>/world.json.before-restore (a hard link, or a
//      copy where links are refused), replacing an older file of that name;
//   3. writes the backup's bytes, unchanged, to a temporary file (given to `owner` when set) and
//      renames it over world.json. The world file is never written in place: backups are hard
//      links to an earlier world.json, and writing into that file would change them too.
// Logs what it did ("restored <world file> from <backup>: ...") or why it refused, and returns
// the exit status: 0, or 1 when the backup cannot be read or is not a world, or a write failed.
int restoreWorld(const std::string& folder, const std::string& backup, const FileOwner* owner);

}  // namespace orvane
