// Request and answer records, and the shapes of JSON answers and errors.
#include "main/api.h"

#include <algorithm>

#include "world/json_writer.h"
#include "world/text.h"

namespace orvane {

// The view points into this request's headers and is valid only while they are unchanged. An empty
// result can also mean a header sent with no value; hasHeader tells the two apart.
std::string_view Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldAscii(k, name)) return v;
  }
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldAscii(k, name)) return true;
  }
  return false;
}

// The first match keeps its place and takes the new value, and later duplicates are erased, so one
// header of that name remains. Setting "cache-control" over "Cache-Control" keeps the old spelling
// of the name.
void Response::set(std::string_view name, std::string_view value) {
  auto it = std::find_if(headers.begin(), headers.end(),
                         [&](const auto& h) { return equalFoldAscii(h.first, name); });
  if (it == headers.end()) {
    headers.emplace_back(std::string(name), std::string(value));
    return;
  }
  it->second = std::string(value);
  headers.erase(std::remove_if(std::next(it), headers.end(),
                               [&](const auto& h) { return equalFoldAscii(h.first, name); }),
                headers.end());
}

std::string_view Response::get(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldAscii(k, name)) return v;
  }
  return {};
}

// Both headers are set here, so an endpoint that needs another value calls set() on the result.
Response respond(int status, std::string json) {
  Response r;
  r.status = status;
  r.set("Content-Type", "application/json; charset=utf-8");
  r.set("Cache-Control", "no-store");
  r.body = std::move(json);
  r.body += '\n';
  return r;
}

Response reject(int status, std::string_view message) {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("error");
  w.string(message);
  w.endObject();
  return respond(status, std::move(out));
}

}  // namespace orvane
