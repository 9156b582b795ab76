// Linked into every test program when ORVANE_CHECK_SAVES is on: each save compares the records
// it reuses with a fresh encode and aborts, naming the player, at a rule that forgot changed();
// each snapshot compares the nearby index with a walk over the whole world and aborts, naming
// the player, at a rule that moved one without filing it again, and every entry of another
// player it reuses with a fresh one.
#include "world/nearby_index.h"
#include "world/world_file.h"

namespace {

const bool kChecking = [] {
  orvane::checkCaptures(true);
  orvane::checkNearby(true);
  return true;
}();

}  // namespace
