// The bytes of one request as a connection reads them: the request line and header fields into a
// Request record, the body by Content-Length or chunked, and the limits on every part of the
// framing. Used by the connection (http_connection.cpp) and by HttpServer::parse, the fuzz
// target's road in; both give the same verdicts.
#pragma once

#include <cstdint>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "main/api.h"
#include "main/http_server.h"

namespace orvane {

// Collects a request straight into a Request record, keeping the header fields exactly in the
// order they arrived. Complete chunk-size lines and trailer sections are held to the framing
// limits here; unfinished ones are checked by the reader (framingTooLong).
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(const HttpLimits& limits) : limits_(limits) {}

  Request req;
  int version = 11;

  // Call before each put() of the body with the first byte given: framing is measured from it.
  void feeding(const char* first) { lineStart_ = first; }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int v,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view ext, error_code& ec) override;
  size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  const HttpLimits& limits_;
  const char* lineStart_ = nullptr;
  const char* trailerStart_ = nullptr;
};

// Sets the parser's limits for the head: the header bytes, and no body limit yet (the body's is
// set once the head has been checked).
void limitHead(RequestParser& parser, const HttpLimits& limits);

// True for an error of the parser that the client caused by what it sent (answered 400), false
// for the ends of input and the header limit, which are answered otherwise or not at all.
bool isParseError(const boost::system::error_code& ec);

// True when the bytes that a chunked body's parser could not take yet pass the framing limits:
// an unfinished chunk-size line, or the last-chunk line and an unfinished trailer section. The
// CRLF that ends the previous chunk's data is still in front of them.
bool framingTooLong(std::string_view pending, const HttpLimits& limits);

// Checks what the head says about the request's version, target and framing, and fills the
// request's path. Gives the raw error answer's status text that ends the connection, or an empty
// text.
std::string_view headError(RequestParser& parser);

}  // namespace orvane
