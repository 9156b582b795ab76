// The Host header rules a server must enforce: one, and a valid one, on every request.
#pragma once

#include <string_view>

#include "main/api.h"

namespace orvane {

// True for a Host value of the form host[:port]: a registered name (letters, digits and
// - . _ ~ ! $ & ' ( ) * + , ; = and %-escapes), an IPv4 address or a bracketed IPv6 literal,
// then optionally ":" and digits. Empty is not valid: an http URI always has a host.
bool validHost(std::string_view value);

// The raw 400 answer's status text for a request whose Host is missing (HTTP/1.1 and later),
// repeated or invalid; empty when Host is acceptable.
std::string_view hostError(const Request& req, int version);

}  // namespace orvane
