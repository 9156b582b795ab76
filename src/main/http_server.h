// The HTTP/1.1 server: sockets, parsing, time limits and keep-alive. It turns each request into a
// Request record, has it routed once by a plain function and writes the Response back. It knows
// nothing of routes or endpoints.
//
// Threads: a few I/O threads run every connection (one coroutine per connection); a request whose
// job cannot answer without waiting is answered on a small worker pool, so that the I/O threads
// never wait for the server lock, a password hash or a world-file write. All public methods are
// thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "main/api.h"
#include "world/status.h"

namespace orvane {

struct HttpLimits {
  std::chrono::milliseconds readHeader{4000};   // from the first byte of a request to its blank line
  std::chrono::milliseconds readRequest{12000};  // from the first byte to the end of the body
  std::chrono::milliseconds write{25000};       // from the end of the request to the last byte sent
  std::chrono::milliseconds idle{45000};        // between two requests on a kept-alive connection
  size_t maxHeader = 24576;                     // request line and header fields, in bytes
  // Bytes of a chunked body's framing held at once: a chunk-size line (size, leading zeros and
  // extensions, without its CRLF) and the trailer section after the last chunk. Past either the
  // request is answered 400 and the connection closed. Trailer fields never join the headers.
  size_t maxChunkLine = 4096;
  size_t maxTrailer = 4096;
  // An answer sent without the write limit (a download): cut when the socket accepts no byte of
  // it for `stall`, and in any case after `download`.
  std::chrono::milliseconds stall{60000};
  std::chrono::milliseconds download{std::chrono::hours(6)};
  // A download is also cut when it averages less than `minDownloadRate` bytes a second over a
  // `rateWindow` (a reader that trickles holds two descriptors for hours otherwise).
  uint64_t minDownloadRate = 1024;
  std::chrono::milliseconds rateWindow{60000};
  // Open connections: 0 derives the cap from the soft descriptor limit (connection_cap.h);
  // per address: -1 derives it from the total, 0 is none. Loopback peers count under no address
  // when ORVANE_TRUST_PROXY is 1 (they are the reverse proxy's). `reportConnections`: refusals
  // are counted in the process's metrics and logged.
  int maxConnections = 0;
  int maxPerAddress = -1;
  bool reportConnections = true;
  int ioThreads = 0;  // 0: defaultIoThreads()
  int workers = 4;
  // At the end, how long connections still writing an answer are waited for before they are
  // dropped. Answers still to come from the pool are always waited for (see drain()).
  std::chrono::milliseconds stopWait{5000};
};

// The I/O threads a server takes when its limits name none: one when the process may run on at
// most two CPUs, else two. On a small machine a second I/O thread only takes turns with the first
// and with the thread answering: each turn a preemption and a wake-up, a few microseconds of
// every answer.
int defaultIoThreads();

// The answer to one routed request, in two tries, so that an I/O thread never waits:
//  1. job(false) runs on the connection's I/O thread. It answers there when that needs no wait,
//     or gives nothing, having changed nothing, when it would wait (the world lock, a password
//     hash, a world-file write).
//  2. Only after nothing came back: job(true) runs once on the worker pool and must answer.
// Which routes answer in which try is their row's `Runs` column (routes.h): IoThread answers in
// the first, Pool always in the second, IoWhenLockFree in the first when the world lock is free
// at once. Only an answer made in the second try may be pending (pending_answer.h).
//
// A job whose second try waits for nothing but the world lock is `serial`: such jobs run one after
// another, in the order they came, on one thread of their own beside the pool, instead of side
// by side. They would take turns at the lock anyway; side by side, every turn put the waiting
// pool threads to sleep and woke them again, which cost more than the turn itself for a short
// job. One thread keeps what a poll reuses from the last (its buffers, thread_local) warm,
// where a turn handed from pool thread to pool thread found another set each time. Jobs that
// hash a password or run a step before the lock stay parallel on the pool.
struct Job {
  std::function<std::optional<Response>(bool mayWait)> run;
  bool serial = false;

  Job() = default;
  // Not explicit: a dispatcher may give a plain callable for a parallel job.
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Job>)
  Job(F&& f, bool inTurn = false) : run(std::forward<F>(f)), serial(inTurn) {}

  std::optional<Response> operator()(bool mayWait) { return run(mayWait); }
};
// Routes one request, once, and gives the job that answers it; the job may refer to the request,
// which outlives it. Must be safe to call from several threads at once.
using Dispatcher = std::function<Job(const Request&)>;

// What a connection makes of the bytes of one request, without a socket (the fuzz target's
// road into the parser): the request, or the status text of the raw error answer that would end
// the connection, or neither when more bytes are needed.
struct ParsedRequest {
  std::optional<Request> request;
  std::string error;
};

class HttpServer {
 public:
  static ParsedRequest parse(std::string_view bytes, const HttpLimits& limits = {});

  explicit HttpServer(Dispatcher dispatch, HttpLimits limits = {});
  // Drains (as drain()) and waits for the threads to end.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on `addr`: "host:port", "[v6]:port" or ":port" (all interfaces, both IPv4
  // and IPv6 when the system allows), read by parseListenAddress; port 0 takes any free port
  // (see port()). Fails with "listen tcp <addr>: ...".
  Status listen(const std::string& addr);
  // The bound port (useful after listening on port 0); 0 before listen().
  uint16_t port() const;
  // Connections open right now.
  int openConnections() const;
  // Accepts and answers connections until stop() is called; returns right after it.
  void serve();
  // Closes the listener and every open connection at once; requests in flight are not waited
  // for. May be called from any thread, any number of times, also before serve().
  void stop();
  // Stops (as stop()) and then waits until every request that went to the worker pool has given
  // its answer back, also one that waits for a save: after it, the requests taken have made all
  // their changes. Their connections are closed, so the answers reach no one. The destructor
  // drains too, so that no late answer finds the server gone.
  void drain();

  // The inside, known to the HTTP layer's own files only (http_server_impl.h).
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
