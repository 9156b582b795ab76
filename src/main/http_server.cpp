#include "main/http_server.h"

// Asio needs <utility> first with this compiler and Boost version.
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include "main/client_key.h"
#include "main/connection_cap.h"
#include "main/host_header.h"
#include "main/operating_env.h"
#include "main/static_files.h"
#include "world/text.h"

namespace orvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFilePiece = 64 * 1024;
// A request body is read in pieces of this size, so that unparsed framing is checked often.
constexpr size_t kBodyPiece = 8 * 1024;
// After an answer that ends the connection, unread request bytes are drained for a moment so
// that the peer sees the answer instead of a reset.
constexpr auto kLinger = std::chrono::milliseconds(1000);
constexpr size_t kLingerBytes = 1 << 20;

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return nullptr;
  }
}

std::string statusLine(int version, int status) {
  std::string line = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  line += std::to_string(status);
  line += ' ';
  if (const char* reason = reasonPhrase(status)) {
    line += reason;
  } else {
    line += "status code " + std::to_string(status);
  }
  line += "\r\n";
  return line;
}

// The Date header value, formatted once per second per thread.
const std::string& dateHeader() {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  std::time_t t = std::time(nullptr);
  if (t != last) {
    text = httpDate(t);
    last = t;
  }
  return text;
}

// The percent-decoded path of a request target (origin form, absolute form or "*"). False for a
// target that is not a valid request URI.
bool requestPath(std::string_view target, std::string& path) {
  if (target == "*") {
    path = "*";
    return true;
  }
  std::string_view raw = target;
  if (raw.empty()) return false;
  if (raw.front() != '/') {
    size_t scheme = raw.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return false;
    size_t slash = raw.find_first_of("/?#", scheme + 3);
    raw = slash == std::string_view::npos ? std::string_view("/") : raw.substr(slash);
    if (raw.front() != '/') raw = "/";
  }
  std::optional<std::string> decoded = percentDecode(raw.substr(0, raw.find('?')));
  if (!decoded) return false;
  path = std::move(*decoded);
  return true;
}

std::string peerText(const tcp::endpoint& ep) {
  asio::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

// "address already in use" rather than "Address already in use", as network errors read in logs.
std::string errorText(const error_code& ec) {
  std::string m = ec.message();
  if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  return m;
}

bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// An answer made by the server itself for a request it could not parse; it ends the connection.
std::string protocolError(std::string_view text) {
  std::string body(text);
  return "HTTP/1.1 " + body + "\r\nContent-Type: text/plain; charset=utf-8\r\nDate: " +
         dateHeader() + "\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

Response internalError() {
  Response r;
  r.status = 500;
  r.set("Content-Type", "text/plain; charset=utf-8");
  r.body = "500 Internal Server Error\n";
  r.close = true;
  return r;
}

// The header block of an answer: the handler's headers (sorted by name, as our clients have
// always seen them), then Date, Content-Length and Connection, which belong to this layer.
std::string headerBlock(int version, const Response& r, uint64_t length, bool close) {
  std::vector<const std::pair<std::string, std::string>*> fields;
  fields.reserve(r.headers.size());
  for (const auto& h : r.headers) {
    if (equalFoldAscii(h.first, "Content-Length") || equalFoldAscii(h.first, "Connection") ||
        equalFoldAscii(h.first, "Date") || equalFoldAscii(h.first, "Transfer-Encoding")) {
      continue;
    }
    fields.push_back(&h);
  }
  std::stable_sort(fields.begin(), fields.end(),
                   [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = statusLine(version, r.status);
  for (auto* h : fields) {
    out += h->first;
    out += ": ";
    out += h->second;
    out += "\r\n";
  }
  out += "Date: ";
  out += dateHeader();
  out += "\r\n";
  if (bodyAllowed(r.status)) {
    out += "Content-Length: ";
    out += std::to_string(length);
    out += "\r\n";
  }
  if (close) {
    out += "Connection: close\r\n";
  } else if (version < 11) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::buffer_overflow;
}

// Closes a file descriptor on every way out.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

// True when the bytes that a chunked body's parser could not take yet pass the framing limits:
// an unfinished chunk-size line, or the last-chunk line and an unfinished trailer section. The
// CRLF that ends the previous chunk's data is still in front of them.
bool framingTooLong(std::string_view pending, const HttpLimits& limits) {
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  size_t eol = pending.find("\r\n");
  if (eol == std::string_view::npos) {
    if (pending.ends_with('\r')) pending.remove_suffix(1);
    return pending.size() > limits.maxChunkLine;
  }
  return eol > limits.maxChunkLine || pending.size() - eol - 2 > limits.maxTrailer;
}

// Collects a request straight into a Request record, keeping the header fields exactly in the
// order they arrived. Complete chunk-size lines and trailer sections are held to the framing
// limits here; unfinished ones are checked by the reader (framingTooLong).
class RequestParser : public http::basic_parser<true> {
 public:
  explicit RequestParser(const HttpLimits& limits) : limits_(limits) {}

  Request req;
  int version = 11;

  // Call before each put() of the body with the first byte given: framing is measured from it.
  void feeding(const char* first) { lineStart_ = first; }

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int v,
                       error_code&) override {
    req.method.assign(method.data(), method.size());
    req.target.assign(target.data(), target.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field, beast::string_view name, beast::string_view value,
                     error_code& ec) override {
    // Trailer fields are not header fields: a client may not add or repeat a header after its
    // body. They are only measured.
    if (is_header_done()) {
      if (static_cast<size_t>(value.data() + value.size() - trailerStart_) > limits_.maxTrailer) {
        ec = http::error::bad_field;
      }
      return;
    }
    req.headers.emplace_back(std::string(name.data(), name.size()),
                             std::string(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  size_t on_body_impl(beast::string_view body, error_code&) override {
    req.body.append(body.data(), body.size());
    return body.size();
  }
  // `ext` ends where the chunk-size line does; the line began after the previous chunk's data,
  // or at the first byte given to put().
  void on_chunk_header_impl(std::uint64_t, beast::string_view ext, error_code& ec) override {
    const char* end = ext.data() + ext.size();
    std::string_view line(lineStart_, static_cast<size_t>(end - lineStart_));
    if (line.starts_with("\r\n")) line.remove_prefix(2);
    if (line.size() > limits_.maxChunkLine) ec = http::error::bad_chunk;
    trailerStart_ = end + 2;
  }
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
    req.body.append(body.data(), body.size());
    lineStart_ = body.data() + body.size();
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  const HttpLimits& limits_;
  const char* lineStart_ = nullptr;
  const char* trailerStart_ = nullptr;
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

ConnectionGate gateFor(const HttpLimits& l) {
  int total = l.maxConnections > 0 ? l.maxConnections : connectionCapFromLimit();
  int perAddress = l.maxPerAddress >= 0 ? l.maxPerAddress : perAddressCapFor(total);
  return ConnectionGate(total, perAddress, l.reportConnections);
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

}  // namespace

struct HttpServer::Impl {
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
  int returning = 0;  // answers made on the pool that have not yet gone back (see Return)

  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::thread_pool pool;
  std::vector<std::thread> threads;
  std::atomic<uint16_t> boundPort{0};

  ConnectionGate gate;

  Impl(Dispatcher d, HttpLimits l)
      : dispatch(std::move(d)),
        limits(l),
        ioc(std::max(1, l.ioThreads)),
        pool(static_cast<size_t>(std::max(1, l.workers))),
        gate(gateFor(l)) {}

  // Holds a connection's place in the registry; unregisters before the socket is closed, so that
  // stop() never touches a handle that was closed and reused.
  struct Registration {
    Impl* impl;
    int fd;
    bool ok;
    Registration(Impl* i, int f) : impl(i), fd(f) {
      std::lock_guard<std::mutex> lock(impl->mu);
      ok = !impl->stopping;
      if (ok) {
        impl->open.insert(fd);
        ++impl->live;
      }
    }
    ~Registration() {
      if (!ok) return;
      std::lock_guard<std::mutex> lock(impl->mu);
      impl->open.erase(fd);
      --impl->live;
      impl->cv.notify_all();
    }
  };

  bool isStopping() {
    std::lock_guard<std::mutex> lock(mu);
    return stopping;
  }

  // The way back of one answer made on the pool to its connection. An answer that waits for a
  // save comes back on the save writer's thread, possibly long after the server was stopped: the
  // I/O context must outlive it, so every Return is counted from its start to its end (given
  // back, or dropped unanswered) and the server is not torn down while one is open.
  template <class Handler>
  class Return {
   public:
    Return(Impl& impl, Handler h)
        : impl_(impl), handler_(std::move(h)), work_(asio::make_work_guard(impl.ioc)) {
      std::lock_guard<std::mutex> lock(impl_.mu);
      ++impl_.returning;
    }
    ~Return() {
      handler_.reset();
      work_.reset();
      // Notified under the lock: once it is released the waiter may destroy the server.
      std::lock_guard<std::mutex> lock(impl_.mu);
      --impl_.returning;
      impl_.cv.notify_all();
    }
    Return(const Return&) = delete;
    Return& operator=(const Return&) = delete;

    // Resumes the connection on its own executor (strand) with `final`; only the first call
    // counts.
    void give(Response final) {
      if (given_.exchange(true)) return;
      auto ex = asio::get_associated_executor(*handler_);
      asio::post(ex, [h = std::move(*handler_), work = std::move(work_),
                      final = std::move(final)]() mutable { h(std::move(final)); });
      handler_.reset();
    }

   private:
    Impl& impl_;
    std::optional<Handler> handler_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::atomic<bool> given_{false};
  };

  // Runs f on the worker pool and resumes the calling coroutine on its own executor (strand).
  asio::awaitable<Response> onPool(std::function<Response()> f) {
    auto initiate = [this](auto handler, std::function<Response()> fn) {
      auto back = std::make_shared<Return<decltype(handler)>>(*this, std::move(handler));
      asio::post(pool, [back = std::move(back), fn = std::move(fn)]() mutable {
        Response r;
        try {
          r = fn();
        } catch (...) {
          r = internalError();
        }
        // An answer that waits for a save is delivered by the save writer's thread later; the
        // pool thread moves on.
        std::function<void(Response)> deliver = [back](Response final) {
          back->give(std::move(final));
        };
        back.reset();
        if (!r.pending) return deliver(std::move(r));
        try {
          r.pending(deliver);
        } catch (...) {
          deliver(internalError());
        }
      });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Response)>(
        initiate, asio::use_awaitable, std::move(f));
  }

  asio::awaitable<void> writeAll(beast::tcp_stream& stream, std::string_view a, std::string_view b,
                                 error_code& ec) {
    std::array<asio::const_buffer, 2> bufs{asio::buffer(a.data(), a.size()),
                                           asio::buffer(b.data(), b.size())};
    co_await asio::async_write(stream, bufs, asio::redirect_error(asio::use_awaitable, ec));
  }

  // Writes a and b in full within the current deadline, or, for a download (`downloadEnd` set),
  // as long as the socket accepts some bytes every `limits.stall` and the end is not passed: a
  // peer that stops reading must not hold its connection for good.
  asio::awaitable<void> writeOut(beast::tcp_stream& stream, std::string_view a, std::string_view b,
                                 std::optional<Clock::time_point> downloadEnd, DownloadPace& pace,
                                 error_code& ec) {
    if (!downloadEnd) {
      co_await writeAll(stream, a, b, ec);
      co_return;
    }
    while (!a.empty() || !b.empty()) {
      if (!pace.keeps(limits, Clock::now())) {
        ec = asio::error::timed_out;
        co_return;
      }
      stream.expires_at(std::min(Clock::now() + limits.stall, *downloadEnd));
      std::array<asio::const_buffer, 2> bufs{asio::buffer(a.data(), a.size()),
                                             asio::buffer(b.data(), b.size())};
      size_t n = co_await stream.async_write_some(bufs,
                                                  asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      pace.sent += n;
      size_t fromA = std::min(n, a.size());
      a.remove_prefix(fromA);
      b.remove_prefix(n - fromA);
    }
  }

  // Ends a connection politely: no more sending, then drain what the peer still sends for a
  // moment before the socket is closed.
  asio::awaitable<void> linger(beast::tcp_stream& stream) {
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

  asio::awaitable<void> rawAnswerAndClose(beast::tcp_stream& stream, std::string_view text) {
    error_code ec;
    std::string bytes = protocolError(text);
    stream.expires_after(limits.write);
    co_await writeAll(stream, bytes, {}, ec);
    if (!ec) co_await linger(stream);
  }

  // Writes one answer. Returns false when the connection must end.
  asio::awaitable<bool> writeAnswer(beast::tcp_stream& stream, int version, bool head,
                                    Response& r, bool close, Clock::time_point deadline) {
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
      downloadEnd = Clock::now() + limits.download;
    } else {
      stream.expires_at(deadline);
    }
    if (!fromFile) {
      co_await writeOut(stream, head_, withBody ? std::string_view(r.body) : std::string_view(),
                        downloadEnd, pace, ec);
      co_return !ec;
    }
    if (!withBody) {
      co_await writeOut(stream, head_, {}, downloadEnd, pace, ec);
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
      co_await writeOut(stream, header, std::string_view(piece.data(), static_cast<size_t>(n)),
                        downloadEnd, pace, ec);
      if (ec) co_return false;
      header = {};
      offset += static_cast<uint64_t>(n);
      left -= static_cast<uint64_t>(n);
    } while (left > 0);
    co_return true;
  }

  // Reads the rest of a request into the parser a piece at a time and checks, after every piece,
  // what the parser could not take yet: an unfinished chunk-size line or trailer section fails
  // the read with bad_chunk as soon as it passes its limit instead of piling up.
  asio::awaitable<void> readBody(beast::tcp_stream& stream, beast::flat_buffer& buf,
                                 RequestParser& parser, error_code& ec) {
    parser.eager(true);
    for (;;) {
      if (buf.size() > 0) {
        auto data = buf.data();
        parser.feeding(static_cast<const char*>(data.data()));
        buf.consume(parser.put(data, ec));
        if (ec && ec != http::error::need_more) co_return;
        ec = {};
        if (parser.is_done()) co_return;
        std::string_view pending(static_cast<const char*>(buf.data().data()), buf.size());
        if (parser.chunked() && framingTooLong(pending, limits)) {
          ec = http::error::bad_chunk;
          co_return;
        }
      }
      size_t n = co_await stream.async_read_some(buf.prepare(kBodyPiece),
                                                 asio::redirect_error(asio::use_awaitable, ec));
      buf.commit(n);
      if (ec == asio::error::eof) {
        parser.put_eof(ec);
        co_return;
      }
      if (ec) co_return;
    }
  }

  // Waits for the next request on a kept-alive connection. False when the connection ends.
  asio::awaitable<bool> awaitNext(beast::tcp_stream& stream, beast::flat_buffer& buf) {
    if (buf.size() > 0) co_return true;
    error_code ec;
    stream.expires_after(limits.idle);
    size_t n = co_await stream.async_read_some(buf.prepare(4096),
                                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    buf.commit(n);
    co_return true;
  }

  // Reads a request's line and header fields. False when the connection ends (after the raw
  // error answer, where one is due).
  asio::awaitable<bool> readHead(beast::tcp_stream& stream, beast::flat_buffer& buf,
                                 RequestParser& parser, Clock::time_point start) {
    error_code ec;
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeader));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    stream.expires_at(start + std::min(limits.readHeader, limits.readRequest));
    co_await http::async_read_header(stream, buf, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::header_limit) {
      co_await rawAnswerAndClose(stream, "431 Request Header Fields Too Large");
      co_return false;
    }
    if (ec) {
      if (isParseError(ec)) co_await rawAnswerAndClose(stream, "400 Bad Request");
      co_return false;
    }
    co_return true;
  }

  // Checks what the head says about the request's version, target and framing, and fills the
  // request's path. Gives the raw error answer that ends the connection, or an empty text.
  static std::string_view headError(RequestParser& parser) {
    int version = parser.version;
    if (version < 10 || version >= 20) return "505 HTTP Version Not Supported";
    Request& req = parser.req;
    if (!requestPath(req.target, req.path)) return "400 Bad Request";
    if (std::string_view bad = hostError(req, version); !bad.empty()) return bad;
    // A body framed by a coding other than chunked has no length we can trust: reading on
    // would take that body for the next request.
    if (req.hasHeader("Transfer-Encoding") && !parser.chunked()) return "400 Bad Request";
    return {};
  }

  // Reads the body: at most kMaxBody bytes are ever read; a longer one is left unread and marked
  // (bodyTooLong), and the connection ends after the answer. False when the connection ends.
  asio::awaitable<bool> readRequestBody(beast::tcp_stream& stream, beast::flat_buffer& buf,
                                        RequestParser& parser, Clock::time_point start) {
    Request& req = parser.req;
    if (parser.is_done()) co_return true;
    auto length = parser.content_length();
    if (length && *length > kMaxBody) {
      req.bodyTooLong = true;
      co_return true;
    }
    error_code ec;
    stream.expires_at(start + limits.readRequest);
    if (parser.version >= 11 && equalFoldAscii(req.header("Expect"), "100-continue")) {
      co_await writeAll(stream, "HTTP/1.1 100 Continue\r\n\r\n", {}, ec);
      if (ec) co_return false;
    }
    parser.body_limit(kMaxBody);
    co_await readBody(stream, buf, parser, ec);
    if (ec == http::error::body_limit) {
      req.bodyTooLong = true;
    } else if (ec) {
      if (isParseError(ec)) co_await rawAnswerAndClose(stream, "400 Bad Request");
      co_return false;
    }
    co_return true;
  }

  // Routes the request once and answers it: on this I/O thread when its job can answer without
  // waiting, else on the worker pool. A failure becomes a 500 answer.
  asio::awaitable<Response> answerOf(const Request& req) {
    Job job;
    try {
      job = dispatch(req);
      if (std::optional<Response> now = job(false)) co_return std::move(*now);
    } catch (...) {
      co_return internalError();
    }
    co_return co_await onPool([&job] {
      std::optional<Response> r = job(true);
      return r ? std::move(*r) : internalError();
    });
  }

  asio::awaitable<void> connection(beast::tcp_stream& stream, std::string peer) {
    beast::flat_buffer buf;
    const int fd = stream.socket().native_handle();
    for (bool first = true;; first = false) {
      // Until a request's head is in, this connection may be closed to make room for a new one.
      gate.waiting(fd, true, Clock::now());
      if (!first && !co_await awaitNext(stream, buf)) co_return;
      auto start = Clock::now();
      RequestParser parser(limits);
      if (!co_await readHead(stream, buf, parser, start)) co_return;
      gate.waiting(fd, false, Clock::now());
      if (std::string_view error = headError(parser); !error.empty()) {
        co_await rawAnswerAndClose(stream, error);
        co_return;
      }
      Request& req = parser.req;
      req.peer = std::move(peer);
      bool keepAlive = parser.keep_alive();
      if (!co_await readRequestBody(stream, buf, parser, start)) co_return;
      if (req.bodyTooLong) {
        keepAlive = false;
        req.body.clear();
      }
      auto writeDeadline = Clock::now() + limits.write;

      Response resp = co_await answerOf(req);
      bool close = !keepAlive || resp.close || isStopping();
      if (!co_await writeAnswer(stream, parser.version, req.method == "HEAD", resp, close,
                                writeDeadline)) {
        co_return;
      }
      if (close) {
        co_await linger(stream);
        co_return;
      }
      peer = std::move(req.peer);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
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
      co_await connection(stream, peerText(remote));
    } catch (...) {
      // A connection's failure ends that connection only.
    }
  }

  asio::awaitable<void> acceptLoop() {
    auto backoff = std::chrono::milliseconds(5);
    asio::steady_timer pause(ioc);
    for (;;) {
      tcp::socket socket(asio::make_strand(ioc));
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
};

ParsedRequest HttpServer::parse(std::string_view bytes, const HttpLimits& limits) {
  ParsedRequest out;
  RequestParser parser(limits);
  parser.header_limit(static_cast<std::uint32_t>(limits.maxHeader));
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  auto parseError = [&](const error_code& ec) {
    if (ec == http::error::header_limit) {
      out.error = "431 Request Header Fields Too Large";
    } else if (isParseError(ec)) {
      out.error = "400 Bad Request";
    }
    return std::move(out);
  };
  error_code ec;
  // The head, as async_read_header gives it to the parser: all that has arrived at once.
  size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec == http::error::need_more) return out;
  if (ec) return parseError(ec);
  if (!parser.is_header_done()) return out;
  bytes.remove_prefix(used);
  if (std::string_view error = Impl::headError(parser); !error.empty()) {
    out.error = std::string(error);
    return out;
  }
  Request& req = parser.req;
  if (!parser.is_done()) {
    auto length = parser.content_length();
    if (length && *length > kMaxBody) {
      req.bodyTooLong = true;
    } else {
      parser.body_limit(kMaxBody);
      parser.eager(true);
      parser.feeding(bytes.data());
      used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
      if (ec == http::error::body_limit) {
        req.bodyTooLong = true;
      } else if (ec && ec != http::error::need_more) {
        return parseError(ec);
      } else if (!parser.is_done()) {
        if (parser.chunked() && framingTooLong(bytes.substr(used), limits)) {
          out.error = "400 Bad Request";
        }
        return out;
      }
    }
  }
  if (req.bodyTooLong) req.body.clear();
  out.request = std::move(req);
  return out;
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
  m.pool.join();
}

void HttpServer::drain() {
  stop();
  Impl& m = *impl_;
  std::unique_lock<std::mutex> lock(m.mu);
  m.cv.wait(lock, [&] { return m.returning == 0; });
}

std::string HttpServer::listen(const std::string& addr) {
  auto fail = [&](const std::string& why) { return "listen tcp " + addr + ": " + why; };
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
    int n = std::max(1, m.limits.ioThreads);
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
