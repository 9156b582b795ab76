// The world-wide pace of new accounts, on top of the per-address login and registration limit:
// addresses are cheap behind a proxy that passes X-Real-IP, so without it a flood of
// registrations from "many clients" could fill the world's 2000 accounts in a minute.
#pragma once

#include <chrono>

#include "world/server.h"

namespace orvane {

// A burst of this many new accounts is always accepted (a class or a stream's audience signing
// up within the same second), and the allowance refills by one every kRegistrationEvery
// (120 an hour, 2880 a day: more than the world holds). A flood thus needs over 15 hours to
// fill an empty world, time for an operator to see it and delete the accounts it made.
inline constexpr int kRegistrationBurst = 100;
inline constexpr std::chrono::seconds kRegistrationEvery{30};

// True when one more account may be made now. Call with the server lock held.
bool registrationOpen(Server& s, Time now) REQUIRES(s.mu);
// Counts one new account. Call with the server lock held.
void countRegistration(Server& s, Time now) REQUIRES(s.mu);

}  // namespace orvane
