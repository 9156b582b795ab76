// Fuzzes the HTTP request framing: the request line, header fields (Host among them), content
// lengths, chunked bodies with extensions and trailers, and the limits on each, as a connection
// parses one request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "main/host_header.h"
#include "main/http_server.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HttpLimits limits;
  // Small framing limits, so that inputs of a few kilobytes reach them.
  limits.maxHeader = 2048;
  limits.maxChunkLine = 64;
  limits.maxTrailer = 64;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ParsedRequest parsed = HttpServer::parse(bytes, limits);
  if (parsed.request && !parsed.error.empty()) std::abort();
  if (!parsed.error.empty()) {
    // Every raw error answer is a 4xx or the version refusal.
    if (!(parsed.error.starts_with("400 ") || parsed.error.starts_with("431 ") ||
          parsed.error.starts_with("505 "))) {
      std::abort();
    }
    return 0;
  }
  if (!parsed.request) return 0;
  const Request& req = *parsed.request;
  if (req.body.size() > kMaxBody) std::abort();
  if (req.bodyTooLong && !req.body.empty()) std::abort();
  if (req.path.empty() || (req.path[0] != '/' && req.path != "*")) std::abort();
  // A request that passed has one valid Host (or none in HTTP/1.0).
  if (!hostError(req, 10).empty()) std::abort();
  size_t fields = 0;
  for (const auto& [name, value] : req.headers) fields += name.size() + value.size();
  if (fields > limits.maxHeader) std::abort();
  return 0;
}
