// The world store: the World in memory and in <data>/world.json.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "world/server.h"
#include "world/status.h"

namespace orvane {

// The default world: the given seed, Multiplayer on, everything else empty.
World newWorld(int64_t seed);

// Saving. One writer thread per server writes world.json; requests never wait for the disk
// under the lock. A change is made under the lock and followed by persist(), which gives a
// ticket; the writer takes the lock briefly to capture the world (re-encoding only what changed,
// see captureWorld) and writes it without the lock. Every request whose ticket was given before
// a capture is answered by that one write (group commit). Images are written in the order they
// were captured, so the file never goes back to an older world.
using SaveTicket = uint64_t;

// Marks the world dirty and asks for a save that holds every change made so far. Call with the
// lock held. A failed write is logged by the writer ("save world: <error>"), leaves the world
// dirty and sets saveFailed until a later write succeeds. Everything that can go wrong on the
// writer's side (its thread cannot start, memory runs out, the file writer throws) is such a
// failed write; nothing there ends the process.
SaveTicket persist(Server& s) REQUIRES(s.mu);
// Calls done(status) once a write that holds `ticket` has reached the disk (status ok) or
// failed. Calls it at once on this thread when that is already known, else later on the writer
// thread: `done` must be quick; it may take the server lock but must not wait for a save. An
// exception from a `done` called by the writer is dropped.
void whenSaved(Server& s, SaveTicket ticket, std::function<void(const Status&)> done)
    EXCLUDES(s.mu);
// Blocks until a write that holds `ticket` has ended and returns its outcome. Call without the
// lock.
Status waitSaved(Server& s, SaveTicket ticket) EXCLUDES(s.mu);
// persist() and waitSaved(): the whole world on disk, or the error. Call without the lock.
Status save(Server& s) EXCLUDES(s.mu);
// The ticket of the latest save asked for (0 when none): waiting for it waits for every
// request's save. Call with the lock held.
SaveTicket lastTicket(const Server& s) REQUIRES(s.mu);

// Where the last write's time went, as the writer measured it (for benchmarks and profiling).
struct SaveTimes {
  double wakeMs = 0;     // from the first request it held to the writer taking it up
  double lockMs = 0;     // waiting for the world lock
  double captureMs = 0;  // the capture, under the lock
  double piecesMs = 0;   // laying out the image's pieces for the file writer
  double writeMs = 0;    // the file writer: write, sync, rename, sync of the folder
  double answerMs = 0;   // answering the requests it held
  std::chrono::steady_clock::time_point at;  // the writer's own: where the current phase began
};
// The times of the last write whose requests have all been answered (zeros before the first).
SaveTimes lastSaveTimes(const Server& s);

// A file system error as the log lines carry it: "<op> <path>: <reason in lower case>".
std::string systemError(std::string_view op, const std::string& path, int err);
// The system's reason for errno `err`, in lower case ("permission denied").
std::string errnoText(int err);

// Replaces a file whole: <path>.tmp (mode 600), write, sync, close, rename over path, fsync the
// folder. On any failure the old file is untouched and the temporary file is removed.
Status atomicWrite(const std::string& path, const FileBytes& bytes);

// The owner that new files of a data folder are given (see main/data_folder.h).
struct FileOwner {
  unsigned uid = 0;
  unsigned gid = 0;
};
// atomicWrite, with the temporary file handed to `owner` (when given) before it is renamed into
// place, so that the file never appears under its name with another owner.
Status atomicWriteAs(const std::string& path, const FileBytes& bytes, const FileOwner* owner);

// atomicWriteAs for a file that is replaced again and again (the world file; the save writer's
// default FileWriter), at about the cost of a plain write()+fsync: before the rename, the file in
// place gets a second name, <path>.old, so that the rename and the folder's sync do not wait for
// the file system to free its blocks. The caller frees them with retireReplaced once the write's
// requests are answered. The old file is never written into: a reader that opened it (a backup
// copy) reads it whole. Another file the save writer keeps beside the world goes the same way:
// through the same FileWriter with its own path, then retireReplaced of that path.
Status atomicRewrite(const std::string& path, const FileBytes& bytes,
                     const FileOwner* owner = nullptr);
// Removes <path>.old, the file atomicRewrite replaced (nothing when there is none).
void retireReplaced(const std::string& path);

}  // namespace orvane
