// A tiny blocking HTTP/1.x client over raw sockets for black-box tests: it sends exactly the bytes
// a test gives and reads answers the way a client sees them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace orvane::testing {

struct Answer {
  int status = 0;          // 0 when no complete answer arrived
  std::string statusLine;  // without CRLF
  std::string head;        // header block, without the status line
  std::string body;

  // First value of a header (name matched without regard to case); empty when absent.
  std::string header(std::string_view name) const {
    size_t pos = 0;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string_view line(head.data() + pos, end - pos);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos && colon == name.size()) {
        bool same = true;
        for (size_t i = 0; i < colon; ++i) {
          if (std::tolower(static_cast<unsigned char>(line[i])) !=
              std::tolower(static_cast<unsigned char>(name[i]))) {
            same = false;
          }
        }
        if (same) {
          std::string_view v = line.substr(colon + 1);
          while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
          return std::string(v);
        }
      }
      pos = end + 2;
    }
    return {};
  }
  bool has(std::string_view name) const {
    return head.find(std::string(name) + ":") != std::string::npos;
  }
};

class Client {
 public:
  Client() = default;
  explicit Client(uint16_t port) { connect(port); }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connect(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }
  bool connected() const { return fd_ >= 0; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  void shutdownSend() { ::shutdown(fd_, SHUT_WR); }

  // Reads one answer; for HEAD requests pass head = true (no body follows the header).
  Answer read(bool head = false, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    Answer a;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(wait)) return a;
    }
    std::string block = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    size_t lineEnd = block.find("\r\n");
    a.statusLine = block.substr(0, lineEnd);
    a.head = block.substr(lineEnd + 2);
    if (a.statusLine.size() >= 12) a.status = std::atoi(a.statusLine.c_str() + 9);
    if (head || a.status == 100 || a.status == 204 || a.status == 304) return a;
    std::string cl = a.header("Content-Length");
    if (cl.empty()) {
      while (fill(wait)) {
      }
      a.body = std::move(buf_);
      buf_.clear();
      return a;
    }
    size_t want = std::stoul(cl);
    while (buf_.size() < want) {
      if (!fill(wait)) {
        a.status = 0;
        return a;
      }
    }
    a.body = buf_.substr(0, want);
    buf_.erase(0, want);
    return a;
  }

  // True when the server closed the connection (no more bytes) within `wait`.
  bool closedByPeer(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    while (fill(wait)) {
    }
    return eof_;
  }
  const std::string& leftover() const { return buf_; }

  // Reads and drops up to `most` bytes, each piece arriving within `wait`; returns how many came
  // (fewer once the peer has closed or stopped sending).
  size_t discard(size_t most, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    size_t done = 0;
    while (done < most) {
      if (buf_.empty() && !fill(wait)) break;
      size_t n = std::min(most - done, buf_.size());
      buf_.erase(0, n);
      done += n;
    }
    return done;
  }

 private:
  bool fill(std::chrono::milliseconds wait) {
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buf_;
  bool eof_ = false;
};

// One request on a fresh connection.
inline Answer exchange(uint16_t port, std::string_view request, bool head = false) {
  Client c(port);
  c.send(request);
  return c.read(head);
}

}  // namespace orvane::testing
