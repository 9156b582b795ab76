// The save writer: one thread per server that captures the world under the lock and writes it
// without the lock, answering every request whose change the write holds (see store.h).
#include <pthread.h>
#include <signal.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "world/log.h"
#include "world/random.h"
#include "world/store.h"

namespace orvane {

namespace {

using Done = std::function<void(const std::string&)>;

// The first real that cannot be written, as the JSON encoder names it.
std::string unsupportedValue(const World& world) {
  const double bad = firstNonFiniteReal(world).value_or(0);
  std::string name = std::isnan(bad) ? "NaN" : (bad > 0 ? "+Inf" : "-Inf");
  return "json: unsupported value: " + name;
}

}  // namespace

struct SaveQueue {
  explicit SaveQueue(Server& server) : s(server) {
    // Stop signals are meant for the process's signal thread only: this thread must never be
    // the one that receives them.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  ~SaveQueue() {
    {
      std::lock_guard<std::mutex> lock(m);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }

  // Captures the world under the server lock. Returns the error when it cannot be written.
  std::string capture(SaveTicket& number) {
    Lock world(s.mu);
    std::string error;
    if (!captureWorld(s.world, s.felledForm, image)) error = unsupportedValue(s.world);
    s.dirty = false;
    std::lock_guard<std::mutex> lock(m);
    number = ++captured;
    return error;
  }

  void run() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m);
        wake.wait(lock, [&] { return stopping || requested > captured; });
        if (requested <= captured) return;  // stopping, and nothing more was asked for
      }
      SaveTicket number = 0;
      std::string error = capture(number);
      if (error.empty()) {
        image.join(bytes);
        error = s.writeFile(s.file, bytes);
      }
      if (!error.empty()) {
        logLine("save world: " + error);
        // The change is still only in memory: the maintenance task writes it again.
        Lock world(s.mu);
        s.dirty = true;
      }
      s.saveFailed.store(!error.empty());
      finish(number, error);
    }
  }

  // Answers every request that write `number` held.
  void finish(SaveTicket number, const std::string& error) {
    std::vector<Done> answered;
    {
      std::lock_guard<std::mutex> lock(m);
      finished = number;
      if (error.empty()) durable = number;
      lastError = error;
      auto end = waiting.upper_bound(number);
      for (auto it = waiting.begin(); it != end; ++it) answered.push_back(std::move(it->second));
      waiting.erase(waiting.begin(), end);
    }
    for (Done& done : answered) done(error);
    if (s.afterSave) s.afterSave(answered.size());
    {
      std::lock_guard<std::mutex> lock(m);
      settled = number;
    }
    ended.notify_all();
  }

  Server& s;
  std::mutex m;                  // guards the fields below; taken after s.mu, never before it
  std::condition_variable wake;  // the writer waits here for work
  std::condition_variable ended;  // waitSaved waits here for a write to end
  SaveTicket requested = 0;      // the highest ticket given out
  SaveTicket captured = 0;       // the number of the last image taken (changed under s.mu too)
  SaveTicket finished = 0;       // the last image whose write ended
  SaveTicket durable = 0;        // the last image that reached the disk
  SaveTicket settled = 0;        // the last write whose requests have all been answered
  std::string lastError;         // of the write of `finished`
  std::multimap<SaveTicket, Done> waiting;
  bool stopping = false;
  std::thread thread;

  // The writer's own: the last image and the file's bytes, kept so that their memory is reused.
  WorldImage image;
  std::string bytes;
};

// Here, where the writer's type is complete.
Server::Server() : random(randomBelow), writeFile(atomicWrite) {}
Server::~Server() { saves.reset(); }

SaveTicket persist(Server& s) {
  s.dirty = true;
  if (!s.saves) s.saves = std::make_unique<SaveQueue>(s);
  SaveQueue& q = *s.saves;
  SaveTicket ticket;
  {
    std::lock_guard<std::mutex> lock(q.m);
    // The caller holds s.mu, so the next capture cannot have started: it holds this change.
    ticket = q.captured + 1;
    q.requested = ticket;
  }
  q.wake.notify_one();
  return ticket;
}

SaveTicket lastTicket(const Server& s) {
  if (!s.saves) return 0;
  std::lock_guard<std::mutex> lock(s.saves->m);
  return s.saves->requested;
}

void whenSaved(Server& s, SaveTicket ticket, std::function<void(const std::string&)> done) {
  std::string error;
  {
    SaveQueue* q = s.saves.get();
    if (q) {
      std::lock_guard<std::mutex> lock(q->m);
      if (ticket > q->finished) {
        q->waiting.emplace(ticket, std::move(done));
        return;
      }
      // A later write may have failed after the one that held this change succeeded.
      if (ticket > q->durable) error = q->lastError;
    }
  }
  done(error);
}

std::string waitSaved(Server& s, SaveTicket ticket) {
  SaveQueue* q = s.saves.get();
  if (!q) return {};
  std::unique_lock<std::mutex> lock(q->m);
  q->ended.wait(lock, [&] { return q->settled >= ticket; });
  return ticket > q->durable ? q->lastError : std::string();
}

std::string save(Server& s) {
  SaveTicket ticket;
  {
    Lock lock(s.mu);
    ticket = persist(s);
  }
  return waitSaved(s, ticket);
}

}  // namespace orvane
