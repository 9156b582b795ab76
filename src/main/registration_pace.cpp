// The world-wide pace of new accounts: a token bucket under the server lock.
#include "main/registration_pace.h"

#include <algorithm>

namespace orvane {

namespace {

void refill(pace& p, Time now) {
  if (p.last != Time{} && now > p.last) {
    double back = std::chrono::duration<double>(now - p.last) /
                  std::chrono::duration<double>(kRegistrationEvery);
    p.spent = std::max(0.0, p.spent - back);
  }
  if (p.last == Time{} || now > p.last) p.last = now;
}

}  // namespace

bool registrationOpen(Server& s, Time now) {
  refill(s.registrations, now);
  return s.registrations.spent + 1 <= kRegistrationBurst;
}

void countRegistration(Server& s, Time now) {
  refill(s.registrations, now);
  s.registrations.spent += 1;
}

}  // namespace orvane
