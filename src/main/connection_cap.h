// How many connections the server keeps open at once, in total and per client address, so that
// a crowd of idle or hostile connections never takes the descriptors that saves, backups and the
// metrics port need.
//
// A new connection over a cap first makes room by closing the connection that has waited
// longest for its next request (an idle keep-alive connection, or one that has not sent a byte
// yet; for the per-address cap, one of the same address): closing those is always allowed, and a
// browser opens a new one when it needs it. Connections in the middle of a request or an answer
// are never closed for this. With no such connection to close, the new one is closed at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane {

// Descriptors kept free for everything that is not a connection: the world file's saves (the
// temporary file and its folder), backups, the metrics port and its scrapers, the listeners,
// the log and the event loop's own.
inline constexpr int kDescriptorReserve = 64;

// The total cap for a soft descriptor limit: a connection holds its socket and, while it sends a
// file, that file.
int connectionCapFor(uint64_t softLimit);
// connectionCapFor of the process's soft RLIMIT_NOFILE right now.
int connectionCapFromLimit();
// The per-address cap that goes with a total cap: a quarter of it, from 8 to 128.
int perAddressCapFor(int total);

// Whole-process counts for the metrics, of the game port's connections.
struct ConnectionCounts {
  std::atomic<uint64_t> refusedTotal{0};    // closed at once: the total cap was reached
  std::atomic<uint64_t> refusedAddress{0};  // closed at once: the address's cap was reached
  std::atomic<uint64_t> idleClosed{0};      // waiting connections closed to make room
};
ConnectionCounts& connectionCounts();

// The caps of one listener; thread-safe.
class ConnectionGate {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { Admitted, RefusedTotal, RefusedAddress };
  struct Admission {
    Verdict verdict = Verdict::Admitted;
    int close = -1;  // the waiting connection that was shut down to make room, or -1
  };

  // perAddress 0: no per-address cap. `report`: count in connectionCounts() and log.
  ConnectionGate(int total, int perAddress, bool report);

  // A new connection `fd` from `address` (the key it counts under; empty: no per-address cap).
  // A connection closed to make room is shut down here, while its descriptor is surely its own
  // (a connection releases itself before its socket is closed).
  Admission admit(int fd, const std::string& address, Clock::time_point now);
  // The connection now waits for the first byte of a request (waiting) or works on one.
  void waiting(int fd, bool waiting, Clock::time_point now);
  // The connection ends; nothing when it was closed to make room or never admitted.
  void release(int fd);

  int total() const { return total_; }
  int perAddress() const { return perAddress_; }

 private:
  struct Conn {
    std::string address;
    bool waiting = false;
    Clock::time_point since{};
    bool closed = false;  // closed to make room: no longer counted
  };
  // The longest-waiting counted connection, of `address` when it is not null; -1 when none.
  int longestWaiting(const std::string* address) const;
  void evict(int fd);
  void refused(Verdict v, Clock::time_point now);

  const int total_;
  const int perAddress_;
  const bool report_;
  std::mutex mu_;
  std::unordered_map<int, Conn> conns_;             // by descriptor
  std::unordered_map<std::string, int> byAddress_;  // counted connections per address
  int counted_ = 0;
  Clock::time_point lastLog_{};
  bool logged_ = false;
};

}  // namespace orvane
