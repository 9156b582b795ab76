// The key under which the login and registration counters count a client.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// One text per client for an address as ipAddress gives it: an IPv4 address as its dotted quad
// (also when written as an IPv4-mapped IPv6 address), an IPv6 address as its /64 prefix in the
// canonical short form ("2001:db8:0:1::/64"), since one subscriber holds a whole /64. A zone
// ("%eth0") is dropped. Anything that is not an IP address is returned unchanged.
std::string limiterKey(std::string_view address);

}  // namespace orvane
