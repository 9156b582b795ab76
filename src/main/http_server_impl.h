// The inside of HttpServer, shared by the files of the HTTP layer only (Beast and Asio stay in
// them): the listener and the server's life (http_server.cpp), one connection from its first
// byte to its last (http_connection.cpp) and the bridge that answers a request on the worker pool
// (http_pool_bridge.cpp). The bytes of a request are read by http_request_parser.h; the bytes of
// an answer are written by http_wire.h.
#pragma once

// Asio needs <utility> first with this compiler and Boost version.
#include <utility>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "main/connection_cap.h"
#include "main/http_server.h"

namespace orvane {

struct HttpServer::Impl {
  using tcp = boost::asio::ip::tcp;
  template <class T>
  using awaitable = boost::asio::awaitable<T>;

  Dispatcher dispatch;
  HttpLimits limits;

  // Connection registry, so that stop() can end every connection at once. Declared before the
  // I/O context: connections still parked in it unregister when it is destroyed.
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool accepting = false;
  std::unordered_set<int> open;  // native handles of live connections
  int live = 0;
  int returning = 0;  // answers made on the pool that have not yet gone back (http_pool_bridge.cpp)

  boost::asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  boost::asio::thread_pool pool;
  // The serial jobs' turn (Job::serial): one at a time, in order, on a thread of their own.
  boost::asio::thread_pool inTurn{1};
  std::vector<std::thread> threads;
  std::atomic<uint16_t> boundPort{0};

  ConnectionGate gate;

  Impl(Dispatcher d, HttpLimits l);

  // Holds a connection's place in the registry; unregisters before the socket is closed, so that
  // stop() never touches a handle that was closed and reused.
  struct Registration {
    Impl* impl;
    int fd;
    bool ok;
    Registration(Impl* i, int f);
    ~Registration();
  };

  bool isStopping();

  // ---- The listener (http_server.cpp)

  // Accepts connections until the server stops, each on a strand of its own when there are
  // several I/O threads.
  awaitable<void> acceptLoop();

  // ---- The bridge to the worker pool (http_pool_bridge.cpp)

  // Runs `answer` on the worker pool and resumes the calling coroutine on its own executor
  // (its strand, or the one I/O thread) with the final answer: a pending one is waited for
  // without holding a pool thread. A `serial` answer runs on the serial jobs' thread (inTurn).
  awaitable<Response> onPool(std::function<Response()> answer, bool serial);

  // ---- One connection (http_connection.cpp)

  // A connection from accept to close: the caps, then request after request until the peer
  // leaves, a limit ends it or the server stops.
  awaitable<void> session(tcp::socket socket);
};

}  // namespace orvane
