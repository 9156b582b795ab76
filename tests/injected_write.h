// Test writers (FileWriter) that fail on demand.
#pragma once

#include <string>

#include "world/status.h"

namespace orvane::testing {

// The outcome of an injected write: a failure with `failure` as its text, or success when the
// text is empty.
inline Status injectedWrite(const std::string& failure) {
  return failure.empty() ? Status() : Status::error(failure);
}

}  // namespace orvane::testing
