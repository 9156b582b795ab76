// One connection, from accept to close: the caps, then request after request (read within the
// limits, routed once, answered here or on the worker pool, written back) until it ends.
#include "main/http_server_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>

#include "main/answer_buffers.h"
#include "main/client_key.h"
#include "main/http_request_parser.h"
#include "main/http_wire.h"
#include "world/text.h"

namespace orvane {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Stream = beast::tcp_stream;

constexpr size_t kFilePiece = 64 * 1024;
// A request body is read in pieces of this size, so that unparsed framing is checked often.
constexpr size_t kBodyPiece = 8 * 1024;
// After an answer that ends the connection, unread request bytes are drained for a moment so
// that the peer sees the answer instead of a reset.
constexpr auto kLinger = std::chrono::milliseconds(1000);
constexpr size_t kLingerBytes = 1 << 20;

std::string peerText(const tcp::endpoint& ep) {
  asio::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

// The address a connection counts under for the per-address cap; empty for the local reverse
// proxy when it is trusted to name the clients (X-Real-IP).
std::string capAddress(const asio::ip::address& a) {
  if (a.is_loopback() || (a.is_v6() && a.to_v6().is_v4_mapped() &&
                          asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback())) {
    const char* trust = std::getenv("ORVANE_TRUST_PROXY");
    if (trust && std::string_view(trust) == "1") return {};
  }
  return limiterKey(a.to_string());
}

// Closes a file descriptor on every way out.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

// The bytes a download has sent in its current rate window.
struct DownloadPace {
  Clock::time_point windowStart;
  uint64_t sent = 0;
  // False once a whole window has passed with fewer bytes than the minimum rate asks.
  bool keeps(const HttpLimits& limits, Clock::time_point now) {
    if (now - windowStart < limits.rateWindow) return true;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart).count();
    if (sent < limits.minDownloadRate * static_cast<uint64_t>(ms) / 1000) return false;
    windowStart = now;
    sent = 0;
    return true;
  }
};

asio::awaitable<void> writeAll(Stream& stream, std::string_view a, std::string_view b,
                               error_code& ec) {
  std::array<asio::const_buffer, 2> bufs{asio::buffer(a.data(), a.size()),
                                         asio::buffer(b.data(), b.size())};
  co_await asio::async_write(stream, bufs, asio::redirect_error(asio::use_awaitable, ec));
}

// Ends a connection politely: no more sending, then drain what the peer still sends for a moment
// before the socket is closed.
asio::awaitable<void> linger(Stream& stream) {
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  stream.expires_after(kLinger);
  std::vector<char> sink(16 * 1024);
  size_t total = 0;
  while (total < kLingerBytes) {
    size_t n = co_await stream.async_read_some(asio::buffer(sink),
                                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    total += n;
  }
}

// The requests of one connection, one after the other.
class Connection {
 public:
  Connection(HttpServer::Impl& server, Stream& stream)
      : server_(server), limits_(server.limits), stream_(stream) {}

  asio::awaitable<void> run(std::string peer);

 private:
  asio::awaitable<bool> awaitNext();
  asio::awaitable<bool> readHead(RequestParser& parser, Clock::time_point start);
  asio::awaitable<bool> readRequestBody(RequestParser& parser, Clock::time_point start);
  asio::awaitable<void> readBody(RequestParser& parser, error_code& ec);
  asio::awaitable<Response> answerOf(const Request& req);
  asio::awaitable<bool> writeAnswer(int version, bool head, Response& r, bool close,
                                    Clock::time_point deadline);
  asio::awaitable<void> writeOut(std::string_view a, std::string_view b,
                                 std::optional<Clock::time_point> downloadEnd, DownloadPace& pace,
                                 error_code& ec);
  asio::awaitable<void> rawAnswerAndClose(std::string_view statusText);

  HttpServer::Impl& server_;
  const HttpLimits& limits_;
  Stream& stream_;
  beast::flat_buffer buf_;
};

// Writes a and b in full within the current deadline, or, for a download (`downloadEnd` set), as
// long as the socket accepts some bytes every `limits.stall` and the end is not passed: a peer
// that stops reading must not hold its connection for good.
asio::awaitable<void> Connection::writeOut(std::string_view a, std::string_view b,
                                           std::optional<Clock::time_point> downloadEnd,
                                           DownloadPace& pace, error_code& ec) {
  if (!downloadEnd) {
    co_await writeAll(stream_, a, b, ec);
    co_return;
  }
  while (!a.empty() || !b.empty()) {
    if (!pace.keeps(limits_, Clock::now())) {
      ec = asio::error::timed_out;
      co_return;
    }
    stream_.expires_at(std::min(Clock::now() + limits_.stall, *downloadEnd));
    std::array<asio::const_buffer, 2> bufs{asio::buffer(a.data(), a.size()),
                                           asio::buffer(b.data(), b.size())};
    size_t n = co_await stream_.async_write_some(bufs,
                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    pace.sent += n;
    size_t fromA = std::min(n, a.size());
    a.remove_prefix(fromA);
    b.remove_prefix(n - fromA);
  }
}

asio::awaitable<void> Connection::rawAnswerAndClose(std::string_view statusText) {
  error_code ec;
  std::string bytes = rawErrorAnswer(statusText);
  stream_.expires_after(limits_.write);
  co_await writeAll(stream_, bytes, {}, ec);
  if (!ec) co_await linger(stream_);
}

// Writes one answer. Returns false when the connection must end.
asio::awaitable<bool> Connection::writeAnswer(int version, bool head, Response& r, bool close,
                                              Clock::time_point deadline) {
  error_code ec;
  FileHandle file;
  bool fromFile = !r.filePath.empty();
  if (fromFile) {
    file.fd = ::open(r.filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
      r = internalError();
      fromFile = false;
      close = true;
    }
  }
  uint64_t length = fromFile ? r.fileLength : r.body.size();
  std::string head_ = headerBlock(version, r, length, close);
  bool withBody = !head && bodyAllowed(r.status);
  std::optional<Clock::time_point> downloadEnd;
  DownloadPace pace{Clock::now()};
  if (r.noWriteDeadline) {
    downloadEnd = Clock::now() + limits_.download;
  } else {
    stream_.expires_at(deadline);
  }
  if (!fromFile) {
    co_await writeOut(head_, withBody ? std::string_view(r.body) : std::string_view(),
                      downloadEnd, pace, ec);
    co_return !ec;
  }
  if (!withBody) {
    co_await writeOut(head_, {}, downloadEnd, pace, ec);
    co_return !ec;
  }
  // The first piece goes out with the header; a small file is one write.
  std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(kFilePiece, length)));
  uint64_t offset = r.fileOffset, left = length;
  std::string_view header = head_;
  do {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
    ssize_t n = want ? ::pread(file.fd, piece.data(), want, static_cast<off_t>(offset)) : 0;
    // A file that shrank under us cannot fill the promised length: the connection must end.
    if (n < 0 || (want > 0 && n == 0)) co_return false;
    co_await writeOut(header, std::string_view(piece.data(), static_cast<size_t>(n)),
                      downloadEnd, pace, ec);
    if (ec) co_return false;
    header = {};
    offset += static_cast<uint64_t>(n);
    left -= static_cast<uint64_t>(n);
  } while (left > 0);
  co_return true;
}

// Reads the rest of a request into the parser a piece at a time and checks, after every piece,
// what the parser could not take yet: an unfinished chunk-size line or trailer section fails the
// read with bad_chunk as soon as it passes its limit instead of piling up.
asio::awaitable<void> Connection::readBody(RequestParser& parser, error_code& ec) {
  parser.eager(true);
  for (;;) {
    if (buf_.size() > 0) {
      auto data = buf_.data();
      parser.feeding(static_cast<const char*>(data.data()));
      buf_.consume(parser.put(data, ec));
      if (ec && ec != http::error::need_more) co_return;
      ec = {};
      if (parser.is_done()) co_return;
      std::string_view pending(static_cast<const char*>(buf_.data().data()), buf_.size());
      if (parser.chunked() && framingTooLong(pending, limits_)) {
        ec = http::error::bad_chunk;
        co_return;
      }
    }
    size_t n = co_await stream_.async_read_some(buf_.prepare(kBodyPiece),
                                                asio::redirect_error(asio::use_awaitable, ec));
    buf_.commit(n);
    if (ec == asio::error::eof) {
      parser.put_eof(ec);
      co_return;
    }
    if (ec) co_return;
  }
}

// Waits for the next request on a kept-alive connection. False when the connection ends.
asio::awaitable<bool> Connection::awaitNext() {
  if (buf_.size() > 0) co_return true;
  error_code ec;
  stream_.expires_after(limits_.idle);
  size_t n = co_await stream_.async_read_some(buf_.prepare(4096),
                                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  buf_.commit(n);
  co_return true;
}

// Reads a request's line and header fields. False when the connection ends (after the raw error
// answer, where one is due).
asio::awaitable<bool> Connection::readHead(RequestParser& parser, Clock::time_point start) {
  error_code ec;
  limitHead(parser, limits_);
  stream_.expires_at(start + std::min(limits_.readHeader, limits_.readRequest));
  co_await http::async_read_header(stream_, buf_, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec == http::error::header_limit) {
    co_await rawAnswerAndClose("431 Request Header Fields Too Large");
    co_return false;
  }
  if (ec) {
    if (isParseError(ec)) co_await rawAnswerAndClose("400 Bad Request");
    co_return false;
  }
  co_return true;
}

// Reads the body: at most kMaxBody bytes are ever read; a longer one is left unread and marked
// (bodyTooLong), and the connection ends after the answer. False when the connection ends.
asio::awaitable<bool> Connection::readRequestBody(RequestParser& parser,
                                                  Clock::time_point start) {
  Request& req = parser.req;
  if (parser.is_done()) co_return true;
  auto length = parser.content_length();
  if (length && *length > kMaxBody) {
    req.bodyTooLong = true;
    co_return true;
  }
  error_code ec;
  stream_.expires_at(start + limits_.readRequest);
  if (parser.version >= 11 && equalFoldAscii(req.header("Expect"), "100-continue")) {
    co_await writeAll(stream_, "HTTP/1.1 100 Continue\r\n\r\n", {}, ec);
    if (ec) co_return false;
  }
  parser.body_limit(kMaxBody);
  co_await readBody(parser, ec);
  if (ec == http::error::body_limit) {
    req.bodyTooLong = true;
  } else if (ec) {
    if (isParseError(ec)) co_await rawAnswerAndClose("400 Bad Request");
    co_return false;
  }
  co_return true;
}

// Routes the request once and answers it: on this I/O thread when its job can answer without
// waiting, else on the worker pool. A failure becomes a 500 answer.
asio::awaitable<Response> Connection::answerOf(const Request& req) {
  Job job;
  try {
    job = server_.dispatch(req);
    if (std::optional<Response> now = job(false)) co_return std::move(*now);
  } catch (...) {
    co_return internalError();
  }
  co_return co_await server_.onPool(
      [&job] {
        std::optional<Response> r = job(true);
        return r ? std::move(*r) : internalError();
      },
      job.serial);
}

asio::awaitable<void> Connection::run(std::string peer) {
  const int fd = stream_.socket().native_handle();
  for (bool first = true;; first = false) {
    // Until a request's head is in, this connection may be closed to make room for a new one.
    server_.gate.waiting(fd, true, Clock::now());
    if (!first && !co_await awaitNext()) co_return;
    auto start = Clock::now();
    RequestParser parser(limits_);
    if (!co_await readHead(parser, start)) co_return;
    server_.gate.waiting(fd, false, Clock::now());
    if (std::string_view error = headError(parser); !error.empty()) {
      co_await rawAnswerAndClose(error);
      co_return;
    }
    Request& req = parser.req;
    req.peer = std::move(peer);
    bool keepAlive = parser.keep_alive();
    if (!co_await readRequestBody(parser, start)) co_return;
    if (req.bodyTooLong) {
      keepAlive = false;
      req.body.clear();
    }
    auto writeDeadline = Clock::now() + limits_.write;

    Response resp = co_await answerOf(req);
    bool close = !keepAlive || resp.close || server_.isStopping();
    const bool written =
        co_await writeAnswer(parser.version, req.method == "HEAD", resp, close, writeDeadline);
    answer_buffers::giveBack(resp.body);
    if (!written) co_return;
    if (close) {
      co_await linger(stream_);
      co_return;
    }
    peer = std::move(req.peer);
  }
}

}  // namespace

asio::awaitable<void> HttpServer::Impl::session(tcp::socket socket) {
  Stream stream(std::move(socket));
  const int fd = stream.socket().native_handle();
  Registration reg(this, fd);
  if (!reg.ok) co_return;
  try {
    error_code ec;
    auto remote = stream.socket().remote_endpoint(ec);
    if (ec) co_return;
    // Over a cap the connection ends here, unanswered: the cheapest refusal there is.
    if (gate.admit(fd, capAddress(remote.address()), Clock::now()).verdict !=
        ConnectionGate::Verdict::Admitted) {
      co_return;
    }
    struct Release {
      ConnectionGate& gate;
      int fd;
      ~Release() { gate.release(fd); }
    } release{gate, fd};
    stream.socket().set_option(tcp::no_delay(true), ec);
    stream.socket().set_option(asio::socket_base::keep_alive(true), ec);
    Connection connection(*this, stream);
    co_await connection.run(peerText(remote));
  } catch (...) {
    // A connection's failure ends that connection only.
  }
}

}  // namespace orvane
