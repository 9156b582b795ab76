// The maintenance step run every 10 seconds by the process entry's timer.
#pragma once

#include "world/server.h"

namespace orvane {

// One maintenance tick at time t: under the server lock, drops sessions that expired before t,
// limiter entries whose window started more than 60 seconds before t, and regrowth entries due
// at or before t (which marks the world dirty); then, when the world is dirty, asks for a save
// and waits (without the lock) until it has been written. A failed save is logged by the writer
// and retried on the next tick. Takes the lock itself.
void maintenanceTick(Server& s, Time t) EXCLUDES(s.mu);

}  // namespace orvane
