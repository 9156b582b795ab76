// The save writer: one thread per server that captures the world under the lock and writes it
// without the lock, answering every request whose change the write holds (see store.h).
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <optional>
#include <thread>

#include "world/log.h"
#include "world/random.h"
#include "world/store.h"

namespace orvane {

namespace {

using Done = std::function<void(const Status&)>;
using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The first real that cannot be written, as the JSON encoder names it.
Status unsupportedValue(const World& world) {
  const double bad = firstNonFiniteReal(world).value_or(0);
  std::string name = std::isnan(bad) ? "NaN" : (bad > 0 ? "+Inf" : "-Inf");
  return Status::error("json: unsupported value: " + name);
}

// The text of the exception being handled, for the log line of the save it failed; never empty.
std::string failureText() {
  try {
    throw;
  } catch (const std::exception& e) {
    if (*e.what() != '\0') return e.what();
  } catch (...) {
  }
  return "unknown failure";
}

// Logging needs memory too; a save that failed for want of it must still be answered.
void logQuietly(const std::string& line) noexcept {
  try {
    logLine(line);
  } catch (...) {
  }
}

}  // namespace

struct SaveQueue {
  explicit SaveQueue(Server& server) : s(server) {}

  ~SaveQueue() {
    {
      Lock lock(m);
      stopping = true;
    }
    wake.notify_one();
    if (thread.joinable()) thread.join();
  }

  // Makes sure the writer thread runs. Returns the error when it cannot be started; the next
  // save tries again.
  Status start() REQUIRES(m) {
    if (thread.joinable()) return {};
    // Stop signals are meant for the process's signal thread only: this thread must never be
    // the one that receives them.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    Status error;
    try {
      thread = s.startThread([this] { run(); });
    } catch (...) {
      error = Status::error("start save writer: " + failureText());
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return error;
  }

  // A save whose writer could not be started: it ends at once as a failed write. Nobody can be
  // waiting for it yet, and the world stays dirty, so the maintenance task tries again.
  void failUnwritten(SaveTicket number, const Status& error) REQUIRES(m) {
    captured = finished = settled = number;
    lastError = error;
    s.saveFailed.store(true);
    logQuietly("save world: " + error.text());
    ended.notify_all();
  }

  // Captures the world under the server lock. Returns the error when it cannot be written.
  Status capture(SaveTicket& number) EXCLUDES(m) {
    Lock world(s.mu);
    times.lockMs = msBetween(times.at, Clock::now());
    times.at = Clock::now();
    {
      // The number first: a capture that throws still ends the save it was taken for.
      Lock lock(m);
      number = ++captured;
    }
    Status error;
    if (!captureWorld(s.world, s.mapForms, image, &helper)) error = unsupportedValue(s.world);
    captureChat();
    s.dirty = false;
    times.captureMs = msBetween(times.at, Clock::now());
    times.at = Clock::now();
    return error;
  }

  // The chat file rides on the world's saves: captured with the world when the chat changed
  // since the last chat file written, and written after the world file. A failed chat write
  // is logged on its own and leaves the world dirty, so that the next save tries it again; it
  // never fails the world's save.
  void captureChat() REQUIRES(s.mu) {
    chatBytes.reset();
    if (s.chat.changes() == chatWritten) return;
    chatBytes = s.chat.encode(s.unixNow());
    chatCaptured = s.chat.changes();
  }
  void writeChat() noexcept {
    if (!chatBytes) return;
    Status error;
    try {
      error = s.writeChatFile(chatFileBeside(s.file), *chatBytes);
    } catch (...) {
      error = Status::error(failureText());
    }
    if (error.ok()) {
      chatWritten = chatCaptured;
      return;
    }
    logQuietly("save chat: " + error.text());
    Lock world(s.mu);
    s.dirty = true;
  }

  // Captures and writes one image; every failure, thrown or returned, ends as a failed Status.
  Status write(SaveTicket& number) noexcept {
    try {
      Status error = capture(number);
      if (error.ok()) {
        image.pieces(pieces);
        times.piecesMs = msBetween(times.at, Clock::now());
        times.at = Clock::now();
        error = s.writeFile(s.file, FileBytes(pieces));
        times.writeMs = msBetween(times.at, Clock::now());
        times.at = Clock::now();
      }
      if (error.ok()) writeChat();
      return error;
    } catch (...) {
      return Status::error(failureText());
    }
  }

  void run() noexcept {
    // Started here, so that it inherits this thread's signal mask.
    helper.start();
    for (;;) {
      {
        Lock lock(m);
        while (!stopping && requested <= captured) wake.wait(lock);
        if (requested <= captured) return;  // stopping, and nothing more was asked for
        times = SaveTimes{};
        times.at = Clock::now();
        times.wakeMs = msBetween(askedAt, times.at);
      }
      SaveTicket number = 0;
      Status error = write(number);
      if (number == 0) {
        // Failed before taking its number: the capture never started, so the next turn of
        // the loop tries again for the same requests.
        Lock lock(m);
        number = ++captured;
      }
      if (!error.ok()) {
        logQuietly("save world: " + error.text());
        // The change is still only in memory: the maintenance task writes it again.
        Lock world(s.mu);
        s.dirty = true;
      }
      s.saveFailed.store(!error.ok());
      finish(number, error);
      // Freeing the replaced file's blocks waits on the file system: only after the answers.
      retireReplaced(s.file);
    }
  }

  // Answers every request that write `number` held. An answer that throws is dropped, never
  // the writer: the others are still answered and later saves go on.
  void finish(SaveTicket number, const Status& error) noexcept {
    std::multimap<SaveTicket, Done> answered;
    {
      Lock lock(m);
      finished = number;
      if (error.ok()) durable = number;
      lastError = error;
      // Moved node by node: taking them out needs no memory.
      while (!waiting.empty() && waiting.begin()->first <= number) {
        answered.insert(waiting.extract(waiting.begin()));
      }
    }
    for (auto& [ticket, done] : answered) {
      try {
        done(error);
      } catch (...) {
      }
    }
    try {
      if (s.afterSave) s.afterSave(answered.size());
    } catch (...) {
    }
    {
      Lock lock(m);
      settled = number;
      times.answerMs = msBetween(times.at, Clock::now());
      lastTimes = times;
    }
    ended.notify_all();
  }

  Server& s;
  // Guards the fields below; taken after s.mu, never before it.
  Mutex m;
  std::condition_variable_any wake;   // the writer waits here for work
  std::condition_variable_any ended;  // waitSaved waits here for a write to end
  SaveTicket requested GUARDED_BY(m) = 0;  // the highest ticket given out
  SaveTicket captured GUARDED_BY(m) = 0;   // the number of the last image taken
  SaveTicket finished GUARDED_BY(m) = 0;   // the last image whose write ended
  SaveTicket durable GUARDED_BY(m) = 0;    // the last image that reached the disk
  SaveTicket settled GUARDED_BY(m) = 0;    // the last write whose requests have all been answered
  Status lastError GUARDED_BY(m);          // of the write of `finished`
  std::multimap<SaveTicket, Done> waiting GUARDED_BY(m);
  bool stopping GUARDED_BY(m) = false;
  std::thread thread GUARDED_BY(m);
  Clock::time_point askedAt GUARDED_BY(m);  // the first request that no capture holds yet
  SaveTimes lastTimes GUARDED_BY(m);        // of the last write whose requests were answered

  // The writer's own: the last image and the file's pieces, kept so that their memory is reused;
  // the thread that shares large captures; the times of the write under way.
  WorldImage image;
  std::vector<std::string_view> pieces;
  // The writer's own, for the chat file: the bytes captured (none when it had not changed), the
  // change count they hold, and the count of the last chat file written.
  std::optional<std::string> chatBytes;
  uint64_t chatCaptured = 0;
  uint64_t chatWritten = 0;
  SideWorker helper;
  SaveTimes times;
};

// Here, where the writer's type is complete.
Server::Server()
    : random(randomBelow),
      writeFile([](const std::string& path, const FileBytes& bytes) {
        return atomicRewrite(path, bytes);
      }),
      writeChatFile(atomicWrite),
      saves(std::make_unique<SaveQueue>(*this)) {}
Server::~Server() { saves.reset(); }

SaveTicket persist(Server& s) {
  s.dirty = true;
  SaveQueue& q = *s.saves;
  SaveTicket ticket;
  {
    Lock lock(q.m);
    // The caller holds s.mu, so the next capture cannot have started: it holds this change.
    ticket = q.captured + 1;
    if (q.requested < ticket) q.askedAt = Clock::now();
    q.requested = ticket;
    if (Status error = q.start(); !error.ok()) {
      q.failUnwritten(ticket, error);
      return ticket;
    }
  }
  q.wake.notify_one();
  return ticket;
}

SaveTimes lastSaveTimes(const Server& s) {
  SaveQueue& q = *s.saves;
  Lock lock(q.m);
  return q.lastTimes;
}

SaveTicket lastTicket(const Server& s) {
  SaveQueue& q = *s.saves;
  Lock lock(q.m);
  return q.requested;
}

void whenSaved(Server& s, SaveTicket ticket, std::function<void(const Status&)> done) {
  Status error;
  {
    SaveQueue& q = *s.saves;
    Lock lock(q.m);
    if (ticket > q.finished) {
      q.waiting.emplace(ticket, std::move(done));
      return;
    }
    // A later write may have failed after the one that held this change succeeded.
    if (ticket > q.durable) error = q.lastError;
  }
  done(error);
}

Status waitSaved(Server& s, SaveTicket ticket) {
  SaveQueue& q = *s.saves;
  Lock lock(q.m);
  while (q.settled < ticket) q.ended.wait(lock);
  return ticket > q.durable ? q.lastError : Status();
}

Status save(Server& s) {
  SaveTicket ticket;
  {
    Lock lock(s.mu);
    ticket = persist(s);
  }
  return waitSaved(s, ticket);
}

}  // namespace orvane
