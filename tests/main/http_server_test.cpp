// The HTTP layer against stub answerers: parsing, limits, keep-alive, file streaming, the worker
// pool and stopping.
#include "main/http_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"
#include "main/connection_cap.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;
using testing::Client;

// Echoes what the server made of the request, one field a line.
Response echo(const Request& r) {
  Response resp;
  resp.set("Content-Type", "text/plain");
  std::ostringstream out;
  out << "method=" << r.method << "\npath=" << r.path << "\ntarget=" << r.target
      << "\ntoolong=" << r.bodyTooLong << "\nsize=" << r.body.size() << "\npeer=" << r.peer
      << "\nbody=" << r.body << "\n";
  for (const auto& h : r.headers) out << "h:" << h.first << "=" << h.second << "\n";
  resp.body = out.str();
  return resp;
}

std::string field(const std::string& body, const std::string& name) {
  size_t p = body.find(name + "=");
  if (p == std::string::npos) return "<absent>";
  p += name.size() + 1;
  return body.substr(p, body.find('\n', p) - p);
}

// A server without routes: `blocking` says whether answering may wait (the request then runs on
// the worker pool), and `answer` makes the answer.
using BlockingTest = std::function<bool(const Request&)>;
using Answerer = std::function<Response(const Request&)>;

Dispatcher dispatcherOf(BlockingTest blocking, Answerer answer) {
  auto fns = std::make_shared<std::pair<BlockingTest, Answerer>>(std::move(blocking),
                                                                 std::move(answer));
  return [fns](const Request& req) -> Job {
    bool slow = false;
    try {
      slow = fns->first(req);
    } catch (...) {
      // A test that fails leaves the request on the I/O thread.
    }
    return [fns, slow, &req](bool mayWait) -> std::optional<Response> {
      if (slow && !mayWait) return std::nullopt;
      return fns->second(req);
    };
  };
}

// Every server test runs with one I/O thread (the connections then share it without strands) and
// with two (each connection on a strand of its own).
class HttpServerTest : public ::testing::TestWithParam<int> {
 protected:
  void start(Answerer answer, BlockingTest blocking = [](const Request&) { return false; },
             HttpLimits limits = {}, const std::string& addr = "127.0.0.1:0") {
    if (limits.ioThreads == 0) limits.ioThreads = GetParam();
    serve(std::make_unique<HttpServer>(dispatcherOf(std::move(blocking), std::move(answer)), limits),
          addr);
  }
  void serve(std::unique_ptr<HttpServer> server, const std::string& addr = "127.0.0.1:0") {
    server_ = std::move(server);
    ASSERT_EQ(server_->listen(addr).text(), "");
    port_ = server_->port();
    serving_ = std::thread([this] { server_->serve(); });
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
    server_.reset();
  }
  HttpLimits limits() const {
    HttpLimits l;
    l.ioThreads = GetParam();
    return l;
  }
  static std::string get(std::string_view path, std::string_view extra = "") {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
  }
  static std::string post(std::string_view body, std::string_view extra = "") {
    return "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + std::string(extra) + "\r\n" + std::string(body);
  }

  std::unique_ptr<HttpServer> server_;
  std::thread serving_;
  uint16_t port_ = 0;
};

TEST_P(HttpServerTest, FillsTheRequestRecord) {
  start(echo);
  struct Case {
    const char* label;
    std::string request;
    int status;
    std::string path, size, tooLong;
    bool closes;
  };
  std::string chunkedSmall = "POST /p HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "5\r\nhello\r\n0\r\n\r\n";
  std::string chunkedBig = "POST /p HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "1000\r\n" + std::string(4096, 'a') + "\r\n1000\r\n" +
                           std::string(4096, 'b') + "\r\n1\r\nc\r\n0\r\n\r\n";
  const Case cases[] = {
      {"percent-decoded path without the query", get("/a%20b/c%2Fd?x=%41"), 200, "/a b/c/d", "0",
       "0", false},
      {"absolute-form target", get("http://example.org/x/y?q"), 200, "/x/y", "0", "0", false},
      {"body of exactly 8192 bytes", post(std::string(8192, 'x')), 200, "/p", "8192", "0", false},
      {"body of 8193 bytes is not read", post(std::string(8193, 'x')), 200, "/p", "0", "1", true},
      {"huge declared length", "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999\r\n\r\n",
       200, "/p", "0", "1", true},
      {"small chunked body", chunkedSmall, 200, "/p", "5", "0", false},
      {"chunked body over the limit", chunkedBig, 200, "/p", "0", "1", true},
      {"HTTP/1.0 closes by default", "GET /old HTTP/1.0\r\n\r\n", 200, "/old", "0", "0", true},
      {"connection close asked", get("/c", "Connection: close\r\n"), 200, "/c", "0", "0", true},
      {"bad percent escape", get("/a%zz"), 400, "", "", "", true},
      {"missing Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", 400, "", "", "", true},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, "", "", "", true},
      {"two Host fields in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", 400, "", "",
       "", true},
      {"Host with a blank", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400, "", "", "", true},
      {"empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", 400, "", "", "", true},
      {"Host with slashes", "GET / HTTP/1.1\r\nHost: a/b\\c\r\n\r\n", 400, "", "", "", true},
      {"Host with a bad port", "GET / HTTP/1.1\r\nHost: a:8x\r\n\r\n", 400, "", "", "", true},
      {"Host of name and port", "GET / HTTP/1.1\r\nHost: play.example-1.org:3000\r\n\r\n", 200, "/",
       "0", "0", false},
      {"Host of IPv6 literal", "GET / HTTP/1.1\r\nHost: [2001:db8::1]:80\r\n\r\n", 200, "/", "0",
       "0", false},
      {"garbage", "HELLO\r\n\r\n", 400, "", "", "", true},
      {"bad header line", "GET / HTTP/1.1\r\nHost: t\r\nno colon here\r\n\r\n", 400, "", "", "",
       true},
      {"oversized header", get("/", "X: " + std::string(25000, 'x') + "\r\n"), 431, "", "", "",
       true},
  };
  for (const auto& c : cases) {
    Client client(port_);
    client.send(c.request);
    Answer a = client.read();
    EXPECT_EQ(a.status, c.status) << c.label;
    EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size())) << c.label;
    EXPECT_FALSE(a.header("Date").empty()) << c.label;
    if (c.status == 200) {
      EXPECT_EQ(field(a.body, "path"), c.path) << c.label;
      EXPECT_EQ(field(a.body, "size"), c.size) << c.label;
      EXPECT_EQ(field(a.body, "toolong"), c.tooLong) << c.label;
    }
    if (c.closes) {
      EXPECT_EQ(a.header("Connection"), "close") << c.label;
      EXPECT_TRUE(client.closedByPeer()) << c.label;
    } else {
      EXPECT_EQ(a.header("Connection"), "") << c.label;
    }
  }
}

// Chunked framing is held to small limits, and a body whose length only a coding other than
// chunked could tell is never read as the next request.
TEST_P(HttpServerTest, FramingLimitsAndTransferCodings) {
  HttpLimits limits;
  limits.readRequest = 60s;  // a refusal must come at once, never from a deadline
  start(echo, [](const Request&) { return false; }, limits);
  const size_t line = limits.maxChunkLine, trailer = limits.maxTrailer;
  auto chunked = [](std::string_view te, std::string_view body) {
    return "POST /p HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: " + std::string(te) + "\r\n\r\n" +
           std::string(body);
  };
  // A chunk of one byte whose size line is `n` bytes long, extensions making up the rest.
  auto sizedLine = [](size_t n) { return "1;e=" + std::string(n - 4, 'x'); };
  std::string smuggled = get("/smuggled");
  struct Case {
    const char* label;
    std::string request;
    int status;
    std::string size;  // body size seen by the answerer, for 200
  };
  const Case cases[] = {
      {"chunk-size line at the limit", chunked("chunked", sizedLine(line) + "\r\nx\r\n0\r\n\r\n"),
       200, "1"},
      {"chunk-size line past the limit", chunked("chunked", sizedLine(line + 1) + "\r\nx\r\n0\r\n\r\n"),
       400, ""},
      {"unfinished chunk-size line past the limit", chunked("chunked", sizedLine(line + 1)), 400,
       ""},
      {"huge unfinished chunk-size line", chunked("chunked", sizedLine(1 << 20)), 400, ""},
      {"second chunk's line past the limit",
       chunked("chunked", "1\r\na\r\n" + sizedLine(line + 1) + "\r\nb\r\n0\r\n\r\n"), 400, ""},
      {"leading zeros", chunked("chunked", std::string(100, '0') + "1\r\nx\r\n0\r\n\r\n"), 200,
       "1"},
      {"leading zeros past the limit", chunked("chunked", std::string(line, '0') + "1\r\nx\r\n0\r\n\r\n"),
       400, ""},
      {"unfinished zeros past the limit", chunked("chunked", std::string(line + 1, '0')), 400, ""},
      {"last chunk with extensions past the limit",
       chunked("chunked", "0;e=" + std::string(line, 'x') + "\r\n\r\n"), 400, ""},
      {"small trailer", chunked("chunked", "1\r\nx\r\n0\r\nX-Trailer: 1\r\n\r\n"), 200, "1"},
      {"trailer past the limit",
       chunked("chunked", "0\r\nX-Trailer: " + std::string(trailer, 'x') + "\r\n\r\n"), 400, ""},
      {"unfinished trailer past the limit",
       chunked("chunked", "0\r\nX-Trailer: " + std::string(trailer, 'x')), 400, ""},
      {"many small trailer fields past the limit",
       chunked("chunked", "0\r\n" + [&] {
         std::string t;
         while (t.size() <= trailer) t += "X-T: 1\r\n";
         return t;
       }() + "\r\n"),
       400, ""},
      {"final coding chunked", chunked("gzip, chunked", "1\r\nx\r\n0\r\n\r\n"), 200, "1"},
      {"gzip", chunked("gzip", smuggled), 400, ""},
      {"identity", chunked("identity", smuggled), 400, ""},
      {"xchunked", chunked("xchunked", smuggled), 400, ""},
      {"chunked then identity", chunked("chunked, identity", "0\r\n\r\n" + smuggled), 400, ""},
      {"chunked twice in one field", chunked("chunked, chunked", "0\r\n\r\n" + smuggled), 400,
       ""},
      {"empty coding", chunked("", smuggled), 400, ""},
  };
  for (const auto& c : cases) {
    Client client(port_);
    client.send(c.request);
    Answer a = client.read();
    EXPECT_EQ(a.status, c.status) << c.label;
    if (c.status == 200) {
      EXPECT_EQ(field(a.body, "size"), c.size) << c.label;
      EXPECT_EQ(field(a.body, "h:X-Trailer"), "<absent>") << c.label;  // trailers are no headers
      EXPECT_EQ(a.header("Connection"), "") << c.label;
      client.send(get("/next"));
      EXPECT_EQ(field(client.read().body, "path"), "/next") << c.label;
    } else {
      EXPECT_EQ(a.header("Connection"), "close") << c.label;
      EXPECT_TRUE(client.closedByPeer()) << c.label;
      EXPECT_EQ(client.leftover(), "") << c.label;  // no answer to a smuggled request
    }
  }
}

TEST_P(HttpServerTest, KeepsHeadersInOrderAndNamesThePeer) {
  start(echo);
  Client c(port_);
  c.send(get("/", "B: 2\r\nA: 1\r\nB: 3\r\n"));
  Answer a = c.read();
  EXPECT_NE(a.body.find("h:Host=t\nh:B=2\nh:A=1\nh:B=3\n"), std::string::npos) << a.body;
  EXPECT_EQ(field(a.body, "peer").rfind("127.0.0.1:", 0), 0u) << a.body;
}

TEST_P(HttpServerTest, KeepAliveAndPipelining) {
  start(echo);
  Client c(port_);
  c.send(get("/one") + get("/two"));
  EXPECT_EQ(field(c.read().body, "path"), "/one");
  EXPECT_EQ(field(c.read().body, "path"), "/two");
  c.send("GET /three HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  Answer a = c.read();
  EXPECT_EQ(a.statusLine, "HTTP/1.0 200 OK");
  EXPECT_EQ(a.header("Connection"), "keep-alive");
  c.send(get("/four"));
  EXPECT_EQ(field(c.read().body, "path"), "/four");
}

TEST_P(HttpServerTest, ExpectContinueIsHonoured) {
  start(echo);
  Client c(port_);
  c.send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(c.read().statusLine, "HTTP/1.1 100 Continue");
  c.send("abc");
  EXPECT_EQ(field(c.read().body, "body"), "abc");
}

TEST_P(HttpServerTest, HeadAndBodylessStatuses) {
  start([](const Request& r) {
    Response resp;
    if (r.path == "/304") resp.status = 304;
    resp.body = r.path == "/304" ? "" : "hello";
    return resp;
  });
  Client c(port_);
  c.send("HEAD / HTTP/1.1\r\nHost: t\r\n\r\n");
  Answer head = c.read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "5");
  c.send(get("/304"));
  Answer nm = c.read();
  EXPECT_EQ(nm.status, 304);
  EXPECT_FALSE(nm.has("Content-Length"));
  c.send(get("/"));
  EXPECT_EQ(c.read().body, "hello");
}

TEST_P(HttpServerTest, StreamsFileAnswers) {
  fs::path file = fs::temp_directory_path() / ("orvane-http-file-" + std::to_string(::getpid()));
  std::string content;
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26 + (i / 7) % 3);
  std::ofstream(file, std::ios::binary) << content;
  start([&](const Request& r) {
    Response resp;
    resp.filePath = r.path == "/missing" ? file.string() + ".none" : file.string();
    resp.fileOffset = 1000;
    resp.fileLength = 200000;
    return resp;
  });
  Client c(port_);
  c.send(get("/"));
  Answer a = c.read();
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(a.body == content.substr(1000, 200000));
  c.send("HEAD / HTTP/1.1\r\nHost: t\r\n\r\n");
  Answer h = c.read(true);
  EXPECT_EQ(h.header("Content-Length"), "200000");
  c.send(get("/missing"));
  EXPECT_EQ(c.read().status, 500);
  fs::remove(file);
}

// An answer without the write limit (a download) may take long while the peer reads, but is cut
// when the socket takes nothing for the stall time, and in any case after the download bound.
TEST_P(HttpServerTest, DownloadsAreCutWhenTheyStopOrLastTooLong) {
  // Far more than the socket buffers of both ends hold; sparse, so it costs no disk.
  const uint64_t length = 64u << 20;
  fs::path file = fs::temp_directory_path() / ("orvane-http-big-" + std::to_string(::getpid()));
  { std::ofstream(file, std::ios::binary); }
  fs::resize_file(file, length);
  struct Case {
    const char* label;
    std::chrono::milliseconds stall, download;
    std::chrono::milliseconds pause;  // before each read of 1 MiB
    int reads;                        // reads at that pace, then the rest as fast as it comes
    bool complete;
    uint64_t minRate = 1024;          // bytes a second over each half second
  };
  // The pace is brisk: a receiver announces freed window only in large steps, so a reader
  // taking little at a time leaves the sender's socket full for a while.
  const Case cases[] = {
      {"reader that keeps taking bytes", 1000ms, 1h, 100ms, 12, true},
      {"reader that stops", 300ms, 1h, 1000ms, 1, false},
      {"reader too slow for the download bound", 10s, 500ms, 50ms, 64, false},
      {"reader below the minimum rate", 10s, 1h, 100ms, 64, false, 256u << 20},
  };
  for (const auto& c : cases) {
    HttpLimits limits;
    limits.stall = c.stall;
    limits.download = c.download;
    limits.minDownloadRate = c.minRate;
    limits.rateWindow = 500ms;
    start(
        [&](const Request&) {
          Response r;
          r.filePath = file.string();
          r.fileLength = length;
          r.noWriteDeadline = true;
          return r;
        },
        [](const Request&) { return false; }, limits);
    Client client(port_);
    client.send(get("/big"));
    ASSERT_EQ(client.read(/*head=*/true).status, 200) << c.label;
    uint64_t got = 0;
    for (int i = 0; i < c.reads && got < length; ++i) {
      std::this_thread::sleep_for(c.pause);
      size_t n = client.discard(1 << 20);
      if (n == 0) break;
      got += n;
    }
    while (got < length) {
      size_t n = client.discard(1 << 20);
      if (n == 0) break;
      got += n;
    }
    EXPECT_EQ(got == length, c.complete) << c.label << ": " << got << " bytes";
    if (!c.complete) EXPECT_TRUE(client.closedByPeer()) << c.label;
    TearDown();
  }
  fs::remove(file);
}

TEST_P(HttpServerTest, BlockingRequestsRunOffTheIoThreads) {
  std::mutex mu;
  std::set<std::thread::id> io, workers;
  start(
      [&](const Request& r) {
        std::lock_guard<std::mutex> lock(mu);
        (r.path == "/slow" ? workers : io).insert(std::this_thread::get_id());
        return echo(r);
      },
      [](const Request& r) { return r.path == "/slow"; });
  Client c(port_);
  for (int i = 0; i < 8; ++i) {
    c.send(get(i % 2 ? "/slow" : "/fast"));
    EXPECT_EQ(c.read().status, 200);
  }
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_FALSE(io.empty());
  ASSERT_FALSE(workers.empty());
  for (auto id : workers) EXPECT_EQ(io.count(id), 0u);
}

// A job answers on the I/O thread where it can; one that declines is answered on the pool, and
// the request is routed once either way.
TEST_P(HttpServerTest, JobsDeclinedOnTheIoThreadRunOnThePool) {
  std::mutex mu;
  std::set<std::thread::id> io, workers;
  std::multiset<std::string> routed;
  serve(std::make_unique<HttpServer>([&](const Request& r) -> Job {
    {
      std::lock_guard<std::mutex> lock(mu);
      routed.insert(r.path);
    }
    return [&, req = &r](bool mayWait) -> std::optional<Response> {
      std::lock_guard<std::mutex> lock(mu);
      if (req->path == "/slow" && !mayWait) return std::nullopt;
      (mayWait ? workers : io).insert(std::this_thread::get_id());
      return echo(*req);
    };
  }, limits()));
  Client c(port_);
  for (int i = 0; i < 6; ++i) {
    c.send(get(i % 2 ? "/slow" : "/fast"));
    Answer a = c.read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(field(a.body, "path"), i % 2 ? "/slow" : "/fast");
  }
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(routed.count("/slow"), 3u);
  EXPECT_EQ(routed.count("/fast"), 3u);
  ASSERT_FALSE(io.empty());
  ASSERT_FALSE(workers.empty());
  for (auto id : workers) EXPECT_EQ(io.count(id), 0u);
}

// Serial jobs take their turns one after another, in order, while parallel jobs (a password
// hash) run beside them: "/first" holds its turn until released; "/second", routed after it,
// has not begun when a parallel "/beside" runs and answers; once "/first" is released, both
// serial ones answer, "/second" begun after "/first" ended.
TEST_P(HttpServerTest, SerialJobsTakeTurnsWhileParallelOnesRunBeside) {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool secondDeclined = false;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto note = [&](std::string what) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(std::move(what));
    changed.notify_all();
  };
  serve(std::make_unique<HttpServer>([&](const Request& r) -> Job {
    const bool serial = r.path != "/beside";
    return Job(
        [&, req = &r](bool mayWait) -> std::optional<Response> {
          if (!mayWait) {
            std::lock_guard<std::mutex> lock(mu);
            if (req->path == "/second") secondDeclined = true;
            changed.notify_all();
            return std::nullopt;
          }
          note(req->path + " begins");
          if (req->path == "/first") released.wait();
          note(req->path + " ends");
          return echo(*req);
        },
        serial);
  }, limits()));
  auto waitFor = [&](const std::string& event) {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [&] {
      return std::find(events.begin(), events.end(), event) != events.end();
    });
  };
  Client first(port_), second(port_), beside(port_);
  first.send(get("/first"));
  waitFor("/first begins");
  second.send(get("/second"));
  {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [&] { return secondDeclined; });
  }
  beside.send(get("/beside"));
  EXPECT_EQ(beside.read().status, 200);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(std::count(events.begin(), events.end(), "/second begins"), 0);
  }
  release.set_value();
  EXPECT_EQ(first.read().status, 200);
  EXPECT_EQ(field(second.read().body, "path"), "/second");
  std::lock_guard<std::mutex> lock(mu);
  auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e); };
  EXPECT_LT(at("/first ends"), at("/second begins"));
}

TEST_P(HttpServerTest, AJobThatThrowsOrNeverAnswersGives500) {
  serve(std::make_unique<HttpServer>([](const Request& r) -> Job {
    if (r.path == "/route") throw std::runtime_error("no route");
    return [req = &r](bool mayWait) -> std::optional<Response> {
      if (req->path == "/io" && !mayWait) throw std::runtime_error("boom");
      if (req->path == "/pool" && mayWait) throw std::runtime_error("boom");
      return std::nullopt;
    };
  }, limits()));
  for (const char* path : {"/route", "/io", "/pool", "/never"}) {
    EXPECT_EQ(testing::exchange(port_, get(path)).status, 500) << path;
  }
}

TEST_P(HttpServerTest, AFailingAnswererGives500) {
  start([](const Request&) -> Response { throw std::runtime_error("boom"); });
  EXPECT_EQ(testing::exchange(port_, get("/")).status, 500);
}

TEST_P(HttpServerTest, StopClosesOpenConnectionsAtOnce) {
  start(echo);
  Client idle(port_);
  idle.send(get("/"));
  EXPECT_EQ(idle.read().status, 200);
  Client partial(port_);
  partial.send("GET / HTTP/1.1\r\n");
  server_->stop();
  serving_.join();
  EXPECT_TRUE(idle.closedByPeer(5s));
  EXPECT_TRUE(partial.closedByPeer(5s));
  EXPECT_FALSE(Client(port_).connected());
}

// A request head that is in and a body still to come: such a connection is working, and is
// never closed to make room. Returns once the server has read the head (it asked to continue).
void startSlowBody(Client& c) {
  c.send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_EQ(c.read(/*head=*/true).status, 100);
  c.send("abc");
}

// True when the connection was closed without an answer.
bool refused(Client& c) { return c.closedByPeer(5s) && c.leftover().empty(); }

// A new connection that is answered 200, once the server has marked a connection as waiting
// again after its answer (that happens just after the answer went out).
std::unique_ptr<Client> answeredOnce(uint16_t port, const std::string& request) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    auto c = std::make_unique<Client>(port);
    c->send(request);
    if (c->read().status == 200) return c;
    std::this_thread::sleep_for(10ms);
  }
  return nullptr;
}

// The order in which waiting connections make room, with times given.
TEST(ConnectionGate, ClosesTheLongestWaitingThenRefuses) {
  using Verdict = ConnectionGate::Verdict;
  // Descriptors no process has: closing them to make room does nothing here.
  const int a = 900001, b = 900002, c = 900003, d = 900004, e = 900005, f = 900006;
  auto t = [](int s) { return ConnectionGate::Clock::time_point{} + std::chrono::seconds(s); };
  ConnectionGate gate(3, 2, false);
  EXPECT_EQ(gate.admit(a, "x", t(1)).verdict, Verdict::Admitted);
  EXPECT_EQ(gate.admit(b, "y", t(2)).verdict, Verdict::Admitted);
  EXPECT_EQ(gate.admit(c, "y", t(3)).verdict, Verdict::Admitted);
  gate.waiting(c, true, t(4));
  gate.waiting(a, true, t(5));
  // The total cap: c waited longest.
  auto in = gate.admit(d, "z", t(6));
  EXPECT_EQ(in.verdict, Verdict::Admitted);
  EXPECT_EQ(in.close, c);
  // y holds one (b, working), z one; x's a waits: a new one of x replaces it.
  in = gate.admit(e, "x", t(7));
  EXPECT_EQ(in.close, a);
  // All working now: refused, for the total cap before the address's.
  EXPECT_EQ(gate.admit(f, "w", t(8)).verdict, Verdict::RefusedTotal);
  gate.release(c);  // a connection closed to make room ends later: counted once
  EXPECT_EQ(gate.admit(f, "w", t(8)).verdict, Verdict::RefusedTotal);
  gate.release(d);
  EXPECT_EQ(gate.admit(f, "w", t(9)).verdict, Verdict::Admitted);
  // The address's own cap, with room in total.
  ConnectionGate wide(10, 1, false);
  EXPECT_EQ(wide.admit(a, "x", t(1)).verdict, Verdict::Admitted);
  EXPECT_EQ(wide.admit(b, "x", t(2)).verdict, Verdict::RefusedAddress);
  EXPECT_EQ(wide.admit(b, "", t(2)).verdict, Verdict::Admitted);  // no address: no such cap
}

TEST_P(HttpServerTest, OverTheCapWaitingConnectionsMakeRoomThenNewOnesAreRefused) {
  HttpLimits limits;
  limits.maxConnections = 3;
  limits.maxPerAddress = 0;
  limits.reportConnections = false;
  start(echo, [](const Request&) { return false; }, limits);
  Client first(port_), second(port_);
  for (Client* c : {&first, &second}) {
    c->send(get("/"));
    ASSERT_EQ(c->read().status, 200);
  }
  Client silent(port_);  // has not sent a byte: it waits too
  auto fourth = answeredOnce(port_, get("/"));
  ASSERT_TRUE(fourth);
  // One of the waiting ones made room; it was shut before the new one was answered.
  int closed = 0;
  for (Client* c : {&first, &second, &silent}) closed += c->closedByPeer(100ms) ? 1 : 0;
  EXPECT_EQ(closed, 1);

  // Three connections in the middle of a request: a fourth is closed at once, unanswered.
  TearDown();
  start(echo, [](const Request&) { return false; }, limits);
  Client w1(port_), w2(port_), w3(port_);
  for (Client* c : {&w1, &w2, &w3}) startSlowBody(*c);
  Client late(port_);
  late.send(get("/"));
  EXPECT_TRUE(refused(late));
  // Once one of them has its answer and waits again, it makes room.
  w1.send("defghij");
  EXPECT_EQ(w1.read().status, 200);
  EXPECT_TRUE(answeredOnce(port_, get("/")));
  EXPECT_TRUE(w1.closedByPeer(5s));
  w2.send("defghij");
  EXPECT_EQ(w2.read().status, 200);
}

TEST_P(HttpServerTest, OneAddressHasItsOwnCap) {
  HttpLimits limits;
  limits.maxConnections = 100;
  limits.maxPerAddress = 2;
  limits.reportConnections = false;
  start(echo, [](const Request&) { return false; }, limits);
  Client working(port_), idle(port_);
  startSlowBody(working);
  idle.send(get("/"));
  ASSERT_EQ(idle.read().status, 200);
  auto third = answeredOnce(port_, get("/"));  // in place of the idle one
  ASSERT_TRUE(third);
  EXPECT_TRUE(idle.closedByPeer(5s));
  std::unique_ptr<Client> more;
  for (int attempt = 0; attempt < 500 && !more; ++attempt) {
    auto c = std::make_unique<Client>(port_);  // in place of `third`, once it waits again
    c->send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n");
    if (c->read(/*head=*/true).status == 100) {
      more = std::move(c);
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_TRUE(more);
  Client refusedOne(port_);
  refusedOne.send(get("/"));
  EXPECT_TRUE(refused(refusedOne));
}

TEST(ConnectionCaps, FollowTheDescriptorLimit) {
  EXPECT_EQ(connectionCapFor(256), 96);
  EXPECT_EQ(connectionCapFor(1024), 480);
  EXPECT_GE(connectionCapFor(10), 1);
  EXPECT_EQ(perAddressCapFor(96), 24);
  EXPECT_EQ(perAddressCapFor(20), 8);
  EXPECT_EQ(perAddressCapFor(500000), 128);
}

TEST_P(HttpServerTest, StopDoesNotWaitForRequestsInFlight) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  start(
      [&](const Request& r) {
        entered.set_value();
        released.wait();
        return echo(r);
      },
      [](const Request&) { return true; });
  Client c(port_);
  c.send(get("/slow"));
  entered.get_future().wait();
  server_->stop();
  serving_.join();
  EXPECT_TRUE(c.closedByPeer(5s));
  release.set_value();
  server_.reset();  // the late answer finds its connection gone
}

TEST_P(HttpServerTest, SlowHeaderIsCut) {
  HttpLimits limits;
  limits.readHeader = 200ms;
  limits.idle = 200ms;
  start(echo, [](const Request&) { return false; }, limits);
  Client slow(port_);
  slow.send("GET / HTTP/1.1\r\nHost: t\r\n");
  EXPECT_TRUE(slow.closedByPeer(5s));
  Client idle(port_);
  idle.send(get("/"));
  EXPECT_EQ(idle.read().status, 200);
  EXPECT_TRUE(idle.closedByPeer(5s));
}

TEST_P(HttpServerTest, ListenAddresses) {
  start(echo, [](const Request&) { return false; }, {}, ":0");
  // All interfaces: an IPv4 client is named in plain IPv4 form.
  EXPECT_EQ(field(testing::exchange(port_, get("/")).body, "peer").rfind("127.0.0.1:", 0), 0u);

  HttpServer other(dispatcherOf([](const Request&) { return false; }, echo));
  std::string err = other.listen("127.0.0.1:" + std::to_string(port_)).text();
  EXPECT_EQ(err, "listen tcp 127.0.0.1:" + std::to_string(port_) +
                     ": bind: address already in use");
  HttpServer noPort(dispatcherOf([](const Request&) { return false; }, echo));
  EXPECT_NE(noPort.listen("127.0.0.1").text(), "");
  HttpServer named(dispatcherOf([](const Request&) { return false; }, echo));
  EXPECT_EQ(named.listen("localhost:0").text(), "");
  EXPECT_NE(named.port(), 0);
}

INSTANTIATE_TEST_SUITE_P(IoThreads, HttpServerTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("OneIoThread")
                                                  : std::string("TwoIoThreads");
                         });

}  // namespace
}  // namespace orvane
