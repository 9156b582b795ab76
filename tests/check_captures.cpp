// Linked into every test program when ORVANE_CHECK_SAVES is on: each save compares the records
// it reuses with a fresh encode and aborts, naming the player, at a rule that forgot changed().
#include "world/world_file.h"

namespace {

const bool kChecking = [] {
  orvane::checkCaptures(true);
  return true;
}();

}  // namespace
