// The address a request counts under, for the login and registration counters.
#pragma once

#include <string>

namespace orvane {

struct Request;

// The client's address: the peer's host, or X-Real-IP when the peer is a loopback address and
// ORVANE_TRUST_PROXY is exactly "1" (read on every call) and the header parses as an address.
// A peer that does not split into host and port is returned unchanged.
std::string ipAddress(const Request& req);

}  // namespace orvane
