#include "main/answer_buffers.h"

#include <mutex>
#include <utility>
#include <vector>

namespace orvane::answer_buffers {
namespace {

struct Kept {
  std::mutex mu;
  std::vector<std::string> buffers;  // the last given back at the end
};

Kept& kept() {
  // Never destroyed: an I/O thread may give a buffer back while the process ends.
  static Kept* k = [] {
    auto* made = new Kept;
    made->buffers.reserve(kKept);
    return made;
  }();
  return *k;
}

}  // namespace

std::string take(size_t size) {
  std::string s;
  {
    Kept& k = kept();
    std::lock_guard<std::mutex> lock(k.mu);
    if (!k.buffers.empty()) {
      s = std::move(k.buffers.back());
      k.buffers.pop_back();
    }
  }
  s.reserve(size);
  return s;
}

void giveBack(std::string& body) {
  const size_t room = body.capacity();
  if (room < kLeast || room > kMost) {
    std::string().swap(body);
    return;
  }
  body.clear();
  std::string drop;  // freed outside the lock when the pool is full
  {
    Kept& k = kept();
    std::lock_guard<std::mutex> lock(k.mu);
    if (k.buffers.size() < kKept) {
      k.buffers.push_back(std::move(body));
    } else {
      drop = std::move(body);
    }
  }
  body = std::string();
}

size_t waiting() {
  Kept& k = kept();
  std::lock_guard<std::mutex> lock(k.mu);
  return k.buffers.size();
}

}  // namespace orvane::answer_buffers
