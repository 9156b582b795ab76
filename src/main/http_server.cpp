// The listener and the life of the server: binding the address, accepting connections (each runs
// on its own strand when there are several I/O threads, http_connection.cpp), the I/O threads,
// and stopping and draining.
#include "main/http_server_impl.h"

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "main/operating_env.h"

namespace orvane {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// "address already in use" rather than "Address already in use", as network errors read in logs.
std::string errorText(const error_code& ec) {
  std::string m = ec.message();
  if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  return m;
}

HttpLimits withIoThreads(HttpLimits l) {
  if (l.ioThreads <= 0) l.ioThreads = defaultIoThreads();
  return l;
}

ConnectionGate gateFor(const HttpLimits& l) {
  int total = l.maxConnections > 0 ? l.maxConnections : connectionCapFromLimit();
  int perAddress = l.maxPerAddress >= 0 ? l.maxPerAddress : perAddressCapFor(total);
  return ConnectionGate(total, perAddress, l.reportConnections);
}

}  // namespace

int defaultIoThreads() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  return usable > 0 && usable <= 2 ? 1 : 2;
}

HttpServer::Impl::Impl(Dispatcher d, HttpLimits l)
    : dispatch(std::move(d)),
      limits(withIoThreads(l)),
      ioc(limits.ioThreads),
      pool(static_cast<size_t>(std::max(1, limits.workers))),
      gate(gateFor(limits)) {}

HttpServer::Impl::Registration::Registration(Impl* i, int f) : impl(i), fd(f) {
  std::lock_guard<std::mutex> lock(impl->mu);
  ok = !impl->stopping;
  if (ok) {
    impl->open.insert(fd);
    ++impl->live;
  }
}

HttpServer::Impl::Registration::~Registration() {
  if (!ok) return;
  std::lock_guard<std::mutex> lock(impl->mu);
  impl->open.erase(fd);
  --impl->live;
  // Only a stop waits for the connections to end.
  if (impl->stopping) impl->cv.notify_all();
}

bool HttpServer::Impl::isStopping() {
  std::lock_guard<std::mutex> lock(mu);
  return stopping;
}

asio::awaitable<void> HttpServer::Impl::acceptLoop() {
  auto backoff = std::chrono::milliseconds(5);
  asio::steady_timer pause(ioc);
  for (;;) {
    // With one I/O thread every handler already runs in turn: a strand per connection would
    // only add its queue and its lock to every step of every request.
    tcp::socket socket = limits.ioThreads == 1 ? tcp::socket(ioc.get_executor())
                                               : tcp::socket(asio::make_strand(ioc));
    error_code ec;
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (isStopping()) break;
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
      // Running out of descriptors and the like pass: wait a little and try again.
      pause.expires_after(backoff);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    auto ex = socket.get_executor();
    asio::co_spawn(ex, session(std::move(socket)), asio::detached);
  }
  std::lock_guard<std::mutex> lock(mu);
  error_code ignored;
  acceptor.close(ignored);
  accepting = false;
  cv.notify_all();
}

HttpServer::HttpServer(Dispatcher dispatch, HttpLimits limits)
    : impl_(std::make_unique<Impl>(std::move(dispatch), limits)) {}

HttpServer::~HttpServer() {
  drain();
  Impl& m = *impl_;
  {
    // Connections end promptly once their sockets are shut; one still writing is given a
    // little time before the rest is dropped.
    std::unique_lock<std::mutex> lock(m.mu);
    m.cv.wait_for(lock, m.limits.stopWait, [&] { return m.live == 0 && !m.accepting; });
  }
  m.ioc.stop();
  for (auto& t : m.threads) t.join();
  // A request read just before the stop may have reached the pool after drain(); with the I/O
  // threads gone no further one can, and the context stays until each has given its answer.
  {
    std::unique_lock<std::mutex> lock(m.mu);
    m.cv.wait(lock, [&] { return m.returning == 0; });
  }
  m.inTurn.join();
  m.pool.join();
}

void HttpServer::drain() {
  stop();
  Impl& m = *impl_;
  std::unique_lock<std::mutex> lock(m.mu);
  m.cv.wait(lock, [&] { return m.returning == 0; });
}

Status HttpServer::listen(const std::string& addr) {
  auto fail = [&](const std::string& why) {
    return Status::error("listen tcp " + addr + ": " + why);
  };
  std::string why;
  auto parsed = parseListenAddress(addr, true, &why);
  if (!parsed) return fail("address " + addr + ": " + why);
  const std::string& host = parsed->host;
  const std::string port = std::to_string(parsed->port);

  error_code ec;
  tcp::endpoint endpoint;
  bool dualStack = false;
  tcp::resolver resolver(impl_->ioc);
  if (host.empty()) {
    // All interfaces: one IPv6 socket that also takes IPv4, where the system has IPv6.
    auto results = resolver.resolve(tcp::v6(), "::", port,
                                    tcp::resolver::passive | tcp::resolver::numeric_host, ec);
    if (ec || results.empty()) return fail("address " + port + ": unknown port");
    endpoint = results.begin()->endpoint();
    dualStack = true;
  } else {
    auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
    if (ec || results.empty()) return fail("lookup " + host + ": " + errorText(ec));
    endpoint = results.begin()->endpoint();
    for (const auto& entry : results) {
      if (entry.endpoint().address().is_v4()) {
        endpoint = entry.endpoint();
        break;
      }
    }
  }

  auto& acc = impl_->acceptor;
  acc.open(endpoint.protocol(), ec);
  if (ec && dualStack) {
    endpoint = tcp::endpoint(tcp::v4(), endpoint.port());
    dualStack = false;
    acc.open(endpoint.protocol(), ec);
  }
  if (ec) return fail("socket: " + errorText(ec));
  if (dualStack) acc.set_option(asio::ip::v6_only(false), ec);
  acc.set_option(asio::socket_base::reuse_address(true), ec);
  acc.bind(endpoint, ec);
  if (ec) {
    error_code ignored;
    acc.close(ignored);
    return fail("bind: " + errorText(ec));
  }
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acc.close(ignored);
    return fail("listen: " + errorText(ec));
  }
  impl_->boundPort = acc.local_endpoint(ec).port();
  return {};
}

uint16_t HttpServer::port() const { return impl_->boundPort; }

int HttpServer::openConnections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->live;
}

void HttpServer::serve() {
  Impl& m = *impl_;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    if (m.stopping) return;
    if (m.acceptor.is_open()) {
      m.accepting = true;
      asio::co_spawn(asio::make_strand(m.ioc), m.acceptLoop(), asio::detached);
    }
    const int n = m.limits.ioThreads;
    for (int i = 0; i < n; ++i) {
      m.threads.emplace_back([&m] {
        try {
          m.ioc.run();
        } catch (...) {
          // Handlers catch their own failures; nothing here may take the process down.
        }
      });
    }
  }
  std::unique_lock<std::mutex> lock(m.mu);
  m.cv.wait(lock, [&] { return m.stopping; });
}

void HttpServer::stop() {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  if (m.stopping) return;
  m.stopping = true;
  // Shutting the sockets down wakes every pending read and write at once, from any thread.
  if (m.acceptor.is_open()) ::shutdown(m.acceptor.native_handle(), SHUT_RDWR);
  for (int fd : m.open) ::shutdown(fd, SHUT_RDWR);
  m.cv.notify_all();
}

}  // namespace orvane
