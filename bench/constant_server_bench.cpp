// The yardstick for the HTTP benchmarks: the smallest Beast server that answers every request
// with one constant JSON document, run on the same threads and coroutines as the real server.
// Usage: constant_server_bench <port> [io threads] [body bytes]
// Without a thread count (or with 0) it takes as many I/O threads as the server would: one when
// the process may run on at most two CPUs, else two; with one, connections run without a strand,
// as the server's do.
// With body bytes, the document is padded (with spaces before its line feed) to that size, so
// that it can stand beside an answer of the same length.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "main/http_server.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string kBody =
    "{\"chunkSize\":16,\"lan\":false,\"multiplayer\":true,\"players\":0,\"version\":\"0.2.0\","
    "\"worldSize\":2500}\n";

asio::awaitable<void> session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buf;
  boost::system::error_code ec;
  for (;;) {
    http::request<http::string_body> req;
    stream.expires_after(std::chrono::seconds(45));
    co_await http::async_read(stream, buf, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    http::response<http::string_body> res(http::status::ok, req.version());
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = kBody;
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !req.keep_alive()) co_return;
  }
}

asio::awaitable<void> acceptLoop(asio::io_context& ioc, tcp::acceptor& acceptor, int threads) {
  for (;;) {
    tcp::socket socket = threads == 1 ? tcp::socket(ioc.get_executor())
                                      : tcp::socket(asio::make_strand(ioc));
    boost::system::error_code ec;
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) continue;
    socket.set_option(tcp::no_delay(true), ec);
    auto ex = socket.get_executor();
    asio::co_spawn(ex, session(std::move(socket)), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <port> [io threads] [body bytes]\n", argv[0]);
    return 2;
  }
  auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  int threads = argc > 2 ? std::atoi(argv[2]) : 0;
  if (threads <= 0) threads = orvane::defaultIoThreads();
  if (argc > 3) {
    const size_t want = std::strtoul(argv[3], nullptr, 10);
    if (want > kBody.size()) kBody.insert(kBody.size() - 1, want - kBody.size(), ' ');
  }
  asio::io_context ioc(threads);
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::co_spawn(asio::make_strand(ioc), acceptLoop(ioc, acceptor, threads), asio::detached);
  std::fprintf(stderr, "constant server on 127.0.0.1:%u, %d I/O threads\n", port, threads);
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
}
