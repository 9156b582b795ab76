// A second, long-lived thread that takes a share of a job split into parts, so that a job on a
// hot path uses both cores without starting a thread each time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane {

class SideWorker {
 public:
  SideWorker() = default;
  // Stops the thread; a job must not be running.
  ~SideWorker();
  SideWorker(const SideWorker&) = delete;
  SideWorker& operator=(const SideWorker&) = delete;

  // Starts the thread on the first call. It inherits the caller's signal mask. When it cannot be
  // started, share() runs every part on the caller's thread.
  void start() noexcept;
  // Calls part(i) once for every i below n and returns when all calls have ended. The caller
  // takes parts itself from the start and never waits for the helper to wake: the helper takes
  // only the parts the caller has not reached yet, so a late helper costs nothing but the parts
  // it is running when the caller runs out. An exception from a part is rethrown here (the
  // first one seen) after every part that began has ended. One job at a time.
  void share(size_t n, const std::function<void(size_t)>& part);

 private:
  void run();
  // Takes parts until none is left; records the first exception.
  void takeParts(const std::function<void(size_t)>& part, size_t n) noexcept;

  std::mutex m_;
  std::condition_variable cv_;
  const std::function<void(size_t)>* job_ = nullptr;  // guarded by m_; null between jobs
  size_t count_ = 0;                                  // guarded by m_
  bool helping_ = false;  // guarded by m_: the helper is inside the current job
  bool stopping_ = false;  // guarded by m_
  std::exception_ptr failure_;  // guarded by m_
  std::atomic<size_t> next_{0};
  std::thread thread_;
};

}  // namespace orvane
