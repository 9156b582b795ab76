// Fuzzes the strict request-body reader with every request record it fills. Bodies longer than
// the 8192-byte limit arrive cut, flagged as too long, the way the HTTP layer hands them over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "main/api.h"

using namespace orvane;

namespace {

template <typename Record>
void readInto(const Request& req) {
  Record out;
  Response error;
  if (decode(req, out, error)) {
    if (req.bodyTooLong) std::abort();  // an over-long body must never be accepted
    // No JSON text holds a raw NUL: one that was accepted hid text after the value.
    if (req.body.find('\0') != std::string::npos) std::abort();
  } else if (error.status != 400 || error.body.empty()) {
    std::abort();  // every refusal is the 400 error answer
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Request req;
  req.method = "POST";
  req.target = req.path = "/api/state";
  req.bodyTooLong = size > kMaxBody;
  req.body.assign(reinterpret_cast<const char*>(data), size > kMaxBody ? kMaxBody : size);
  readInto<stateInput>(req);
  readInto<Action>(req);
  readInto<AdminInput>(req);
  readInto<Credentials>(req);
  return 0;
}
