/*
 * Splits a job between the calling thread and one helper thread that sleeps between jobs. share
 * publishes the job under m_ and wakes run; both threads then draw part indexes from next_ through
 * takeParts until none is left. Before returning, share withdraws the job and waits for the helper
 * to leave it.
 */
#include "world/side_worker.h"

#include <utility>

namespace orvane {

SideWorker::~SideWorker() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SideWorker::start() noexcept {
  if (thread_.joinable()) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
  }
}

void SideWorker::takeParts(const std::function<void(size_t)>& part, size_t n) noexcept {
  // With n = 3 the threads draw 0, 1 and 2 between them; a draw of 3 or more ends that thread's
  // loop.
  for (size_t i = next_.fetch_add(1); i < n; i = next_.fetch_add(1)) {
    try {
      part(i);
    } catch (...) {
      std::lock_guard lock(m_);
      if (!failure_) failure_ = std::current_exception();
    }
  }
}

void SideWorker::run() {
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || job_; });
    if (stopping_) return;
    const auto* part = job_;
    const size_t n = count_;
    // Set before m_ is released, so share cannot return while the helper still uses the caller's
    // function.
    helping_ = true;
    lock.unlock();
    takeParts(*part, n);
    lock.lock();
    helping_ = false;
    // A job taken, however late, is never taken twice.
    if (job_ == part) job_ = nullptr;
    cv_.notify_all();
  }
}

void SideWorker::share(size_t n, const std::function<void(size_t)>& part) {
  const bool helped = thread_.joinable() && n > 1;
  if (helped) {
    {
      std::lock_guard lock(m_);
      next_.store(0);
      failure_ = nullptr;
      job_ = &part;
      count_ = n;
    }
    cv_.notify_all();
  } else {
    next_.store(0);
    failure_ = nullptr;
  }
  takeParts(part, n);
  std::unique_lock lock(m_);
  // A helper that has not woken yet finds no job; one that has is finishing its last part.
  job_ = nullptr;
  cv_.wait(lock, [&] { return !helping_; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace orvane
