// Test writers (FileWriter) that fail on demand, or wait for the test.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "world/server.h"
#include "world/status.h"

namespace orvane::testing {

// The outcome of an injected write: a failure with `failure` as its text, or success when the
// text is empty.
inline Status injectedWrite(const std::string& failure) {
  return failure.empty() ? Status() : Status::error(failure);
}

// A file writer that records what it writes and can be held at the start of a write until the
// test lets it go, or made to fail.
class GatedDisk {
 public:
  explicit GatedDisk(Server& s) {
    s.writeFile = [this](const std::string&, const FileBytes& bytes) {
      std::unique_lock<std::mutex> lock(m_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      writes_.emplace_back(bytes.joined());
      return injectedWrite(failWith_);
    };
  }
  void hold() {
    std::lock_guard<std::mutex> lock(m_);
    held_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_);
    held_ = false;
    changed_.notify_all();
  }
  void failWith(std::string error) {
    std::lock_guard<std::mutex> lock(m_);
    failWith_ = std::move(error);
  }
  // Waits until `n` writes have started.
  void awaitStarted(int n) {
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }
  // Every write's bytes, in order.
  std::vector<std::string> writes() {
    std::lock_guard<std::mutex> lock(m_);
    return writes_;
  }
  // The bytes of the last write (empty before the first).
  std::string last() {
    std::lock_guard<std::mutex> lock(m_);
    return writes_.empty() ? std::string() : writes_.back();
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  bool held_ = false;
  int started_ = 0;
  std::string failWith_;
  std::vector<std::string> writes_;
};

}  // namespace orvane::testing
