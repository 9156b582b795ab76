#include "main/http_request_parser.h"

// Asio needs <utility> first with this compiler and Boost version.
#include <utility>

#include <limits>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>

#include "main/host_header.h"
#include "main/url_path.h"
#include "world/text.h"

namespace orvane {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// The percent-decoded path of a request target (origin form, absolute form or "*"). False for a
// target that is not a valid request URI.
bool requestPath(std::string_view target, std::string& path) {
  if (target == "*") {
    path = "*";
    return true;
  }
  std::optional<std::string_view> raw = targetPath(target);
  if (!raw) return false;
  std::optional<std::string> decoded = percentDecode(*raw);
  if (!decoded) return false;
  path = std::move(*decoded);
  return true;
}

}  // namespace

void RequestParser::on_request_impl(http::verb, string_view method, string_view target, int v,
                                    error_code&) {
  req.method.assign(method.data(), method.size());
  req.target.assign(target.data(), target.size());
  version = v;
}

void RequestParser::on_field_impl(http::field, string_view name, string_view value,
                                  error_code& ec) {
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

size_t RequestParser::on_body_impl(string_view body, error_code&) {
  req.body.append(body.data(), body.size());
  return body.size();
}

// `ext` ends where the chunk-size line does; the line began after the previous chunk's data, or
// at the first byte given to put().
void RequestParser::on_chunk_header_impl(std::uint64_t, string_view ext, error_code& ec) {
  const char* end = ext.data() + ext.size();
  std::string_view line(lineStart_, static_cast<size_t>(end - lineStart_));
  if (line.starts_with("\r\n")) line.remove_prefix(2);
  if (line.size() > limits_.maxChunkLine) ec = http::error::bad_chunk;
  trailerStart_ = end + 2;
}

size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  req.body.append(body.data(), body.size());
  lineStart_ = body.data() + body.size();
  return body.size();
}

void limitHead(RequestParser& parser, const HttpLimits& limits) {
  parser.header_limit(static_cast<std::uint32_t>(limits.maxHeader));
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::buffer_overflow;
}

bool framingTooLong(std::string_view pending, const HttpLimits& limits) {
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  size_t eol = pending.find("\r\n");
  if (eol == std::string_view::npos) {
    if (pending.ends_with('\r')) pending.remove_suffix(1);
    return pending.size() > limits.maxChunkLine;
  }
  return eol > limits.maxChunkLine || pending.size() - eol - 2 > limits.maxTrailer;
}

std::string_view headError(RequestParser& parser) {
  int version = parser.version;
  if (version < 10 || version >= 20) return "505 HTTP Version Not Supported";
  Request& req = parser.req;
  if (!requestPath(req.target, req.path)) return "400 Bad Request";
  if (std::string_view bad = hostError(req, version); !bad.empty()) return bad;
  // A body framed by a coding other than chunked has no length we can trust: reading on would
  // take that body for the next request.
  if (req.hasHeader("Transfer-Encoding") && !parser.chunked()) return "400 Bad Request";
  return {};
}

ParsedRequest HttpServer::parse(std::string_view bytes, const HttpLimits& limits) {
  ParsedRequest out;
  RequestParser parser(limits);
  limitHead(parser, limits);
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
  size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec == http::error::need_more) return out;
  if (ec) return parseError(ec);
  if (!parser.is_header_done()) return out;
  bytes.remove_prefix(used);
  if (std::string_view error = headError(parser); !error.empty()) {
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
      used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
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

}  // namespace orvane
