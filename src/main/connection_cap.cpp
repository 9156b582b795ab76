// Connection caps derived from the descriptor limit.
#include "main/connection_cap.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>

#include "world/log.h"

namespace orvane {

// Two descriptors per connection: a limit of 1024 leaves 960 spare and gives 480. Limits up to 66
// take the fixed 2 and give 1, which also keeps the unsigned subtraction from wrapping.
int connectionCapFor(uint64_t softLimit) {
  uint64_t spare = softLimit > uint64_t(kDescriptorReserve) + 2 ? softLimit - kDescriptorReserve : 2;
  return static_cast<int>(std::min<uint64_t>(spare / 2, std::numeric_limits<int>::max() / 2));
}

int connectionCapFromLimit() {
  rlimit files{};
  // With no usable limit, 2^20 descriptors are assumed, for a cap of 524256.
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
    return connectionCapFor(1u << 20);
  }
  return connectionCapFor(files.rlim_cur);
}

// A total of 480 gives 120, 20 gives 8 and 1000 gives 128.
int perAddressCapFor(int total) { return std::clamp(total / 4, 8, 128); }

ConnectionCounts& connectionCounts() {
  static ConnectionCounts* c = new ConnectionCounts();  // read by scrapes until the very end
  return *c;
}

ConnectionGate::ConnectionGate(int total, int perAddress, bool report)
    : total_(std::max(1, total)), perAddress_(perAddress), report_(report) {}

// Scans every connection, with mu_ held by admit.
int ConnectionGate::longestWaiting(const std::string* address) const {
  int best = -1;
  Clock::time_point since{};
  for (const auto& [fd, c] : conns_) {
    // An evicted entry stays in the map until its release, so it must be skipped here or it could
    // be chosen twice.
    if (c.closed || !c.waiting || (address && c.address != *address)) continue;
    if (best < 0 || c.since < since) {
      best = fd;
      since = c.since;
    }
  }
  return best;
}

// Uncounts the connection at once but keeps its entry, marked closed, so that the later release
// does not subtract it a second time.
void ConnectionGate::evict(int fd) {
  Conn& c = conns_.at(fd);
  c.closed = true;
  --counted_;
  if (!c.address.empty() && --byAddress_[c.address] == 0) byAddress_.erase(c.address);
  if (report_) connectionCounts().idleClosed.fetch_add(1, std::memory_order_relaxed);
}

// Every refusal is counted, but at most one line a minute is logged. logged_ lets the first one
// through whatever the clock reads.
void ConnectionGate::refused(Verdict v, Clock::time_point now) {
  if (!report_) return;
  auto& counts = connectionCounts();
  auto& counter = v == Verdict::RefusedTotal ? counts.refusedTotal : counts.refusedAddress;
  counter.fetch_add(1, std::memory_order_relaxed);
  if (logged_ && now - lastLog_ < std::chrono::minutes(1)) return;
  logged_ = true;
  lastLog_ = now;
  logLine("connections refused: " + std::to_string(counted_) + " open, cap " +
          std::to_string(total_) + " (" + std::to_string(perAddress_) + " per address); " +
          std::to_string(counts.refusedTotal.load() + counts.refusedAddress.load()) +
          " refused since the start");
}

ConnectionGate::Admission ConnectionGate::admit(int fd, const std::string& address,
                                                Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  Admission a;
  const bool capped = perAddress_ > 0 && !address.empty();
  if (capped) {
    auto it = byAddress_.find(address);
    if (it != byAddress_.end() && it->second >= perAddress_) {
      a.close = longestWaiting(&address);
      if (a.close < 0) {
        a.verdict = Verdict::RefusedAddress;
        refused(a.verdict, now);
        return a;
      }
      evict(a.close);
      ::shutdown(a.close, SHUT_RDWR);
    }
  }
  // counted_ never exceeds total_, so after an eviction for the address cap it is already below
  // the total. This branch is then skipped, and one admission closes at most one connection.
  if (counted_ >= total_) {
    int victim = longestWaiting(nullptr);
    if (victim < 0) {
      a.verdict = Verdict::RefusedTotal;
      refused(a.verdict, now);
      return a;
    }
    evict(victim);
    ::shutdown(victim, SHUT_RDWR);
    a.close = victim;
  }
  // A new connection starts as not waiting and cannot be evicted until waiting() marks it. An
  // uncapped one stores an empty address, which tells evict and release to leave byAddress_ alone.
  conns_[fd] = Conn{capped ? address : std::string(), false, now, false};
  ++counted_;
  if (capped) ++byAddress_[address];
  return a;
}

void ConnectionGate::waiting(int fd, bool waiting, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  it->second.waiting = waiting;
  // Each call restarts the wait, so the age compared in longestWaiting runs from the latest
  // change.
  it->second.since = now;
}

void ConnectionGate::release(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  if (!it->second.closed) {
    --counted_;
    const std::string& address = it->second.address;
    if (!address.empty() && --byAddress_[address] == 0) byAddress_.erase(address);
  }
  // Erased last, because address above refers into this entry.
  conns_.erase(it);
}

}  // namespace orvane
