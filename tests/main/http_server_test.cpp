// The HTTP layer against stub answerers: parsing, limits, keep-alive, file streaming, the worker
// pool and stopping.
#include "main/http_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "http_client.h"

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

class HttpServerTest : public ::testing::Test {
 protected:
  void start(Answerer answer, BlockingTest blocking = [](const Request&) { return false; },
             HttpLimits limits = {}, const std::string& addr = "127.0.0.1:0") {
    server_ = std::make_unique<HttpServer>(std::move(blocking), std::move(answer), limits);
    ASSERT_EQ(server_->listen(addr), "");
    port_ = server_->port();
    serving_ = std::thread([this] { server_->serve(); });
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
    server_.reset();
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

TEST_F(HttpServerTest, FillsTheRequestRecord) {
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

TEST_F(HttpServerTest, KeepsHeadersInOrderAndNamesThePeer) {
  start(echo);
  Client c(port_);
  c.send(get("/", "B: 2\r\nA: 1\r\nB: 3\r\n"));
  Answer a = c.read();
  EXPECT_NE(a.body.find("h:Host=t\nh:B=2\nh:A=1\nh:B=3\n"), std::string::npos) << a.body;
  EXPECT_EQ(field(a.body, "peer").rfind("127.0.0.1:", 0), 0u) << a.body;
}

TEST_F(HttpServerTest, KeepAliveAndPipelining) {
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

TEST_F(HttpServerTest, ExpectContinueIsHonoured) {
  start(echo);
  Client c(port_);
  c.send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(c.read().statusLine, "HTTP/1.1 100 Continue");
  c.send("abc");
  EXPECT_EQ(field(c.read().body, "body"), "abc");
}

TEST_F(HttpServerTest, HeadAndBodylessStatuses) {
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

TEST_F(HttpServerTest, StreamsFileAnswers) {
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

TEST_F(HttpServerTest, BlockingRequestsRunOffTheIoThreads) {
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

TEST_F(HttpServerTest, AFailingAnswererGives500) {
  start([](const Request&) -> Response { throw std::runtime_error("boom"); });
  EXPECT_EQ(testing::exchange(port_, get("/")).status, 500);
}

TEST_F(HttpServerTest, StopClosesOpenConnectionsAtOnce) {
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

TEST_F(HttpServerTest, StopDoesNotWaitForRequestsInFlight) {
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

TEST_F(HttpServerTest, SlowHeaderIsCut) {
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

TEST_F(HttpServerTest, ListenAddresses) {
  start(echo, [](const Request&) { return false; }, {}, ":0");
  // All interfaces: an IPv4 client is named in plain IPv4 form.
  EXPECT_EQ(field(testing::exchange(port_, get("/")).body, "peer").rfind("127.0.0.1:", 0), 0u);

  HttpServer other([](const Request&) { return false; }, echo);
  std::string err = other.listen("127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(err, "listen tcp 127.0.0.1:" + std::to_string(port_) +
                     ": bind: address already in use");
  HttpServer noPort([](const Request&) { return false; }, echo);
  EXPECT_NE(noPort.listen("127.0.0.1"), "");
  HttpServer named([](const Request&) { return false; }, echo);
  EXPECT_EQ(named.listen("localhost:0"), "");
  EXPECT_NE(named.port(), 0);
}

}  // namespace
}  // namespace orvane
