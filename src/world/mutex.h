// The world lock's types: std::mutex and a scoped lock, as thin wrappers that carry the
// thread-safety annotations libstdc++'s own types lack. Every member is inline and forwards to
// the standard type, so they cost nothing at run time.
#pragma once

#include <mutex>

#include "world/thread_annotations.h"

namespace orvane {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds a Mutex from construction to destruction; may be released and taken again in between
// (`lock.unlock(); ... lock.lock();`), and is BasicLockable, so std::condition_variable_any can
// wait on it.
class SCOPED_CAPABILITY Lock {
 public:
  explicit Lock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  // Takes over a hold the caller already has, e.g. after a successful `try_lock`.
  Lock(Mutex& m, std::adopt_lock_t) REQUIRES(m) : m_(m) {}
  ~Lock() RELEASE() {
    if (held_) m_.unlock();
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void lock() ACQUIRE() {
    m_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    m_.unlock();
  }

 private:
  Mutex& m_;
  bool held_ = true;
};

}  // namespace orvane
