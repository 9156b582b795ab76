// The data folder as the process meets it before it reads the world: made and checked, held by
// one process at a time, and the owner its new files are given.
//
// One process per folder: the server, -create-admin and -restore each hold an exclusive flock on
// <folder>/orvane.lock for as long as they run (the kernel drops it when the process ends, also
// on SIGKILL), and write their pid into it so that a refused second process can name the holder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "world/store.h"

namespace orvane {

// The lock file's name inside the data folder.
inline constexpr const char* kLockFileName = "orvane.lock";

// Makes the folder when it is missing (mode 700, parents too), then checks that this process
// can create files in it by creating and removing a probe file. `owner` is set when the process
// runs as root in a folder that belongs to another user: every file made in it must then be
// handed to that user, or the service (running as that user) could no longer read it. A process
// that is not root refuses a folder that belongs to another user, since its files would end up
// with the wrong owner. Ok when the folder is ready.
Status prepareDataFolder(const std::string& folder, std::optional<FileOwner>& owner);

class FolderLock {
 public:
  // Takes the folder's lock without waiting. On refusal returns null and sets `error`:
  // "data folder <folder> is in use by another orvane process (pid <n>)", or the file error.
  static std::unique_ptr<FolderLock> take(const std::string& folder, const FileOwner* owner,
                                          Status& error);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace orvane
