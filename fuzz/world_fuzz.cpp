// Fuzzes loading a world file: the reader alone on any bytes, then read over a default world,
// repair, write. A world that was read and written once must read back and write to exactly the
// same bytes (nothing is lost or changed by a save and a load).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "expedition/expedition.h"
#include "world/world_file.h"
#include "world/world_file_detail.h"

using namespace orvane;

namespace {

World defaultWorld() {
  World w;
  w.Seed = 424242;
  w.Multiplayer = true;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The reader on its own, without the syntax check in front: it must stay inside the input.
  World raw = defaultWorld();
  world_file::readWorld(text, raw);

  World world = defaultWorld();
  if (!decodeWorld(text, world).ok()) return 0;
  normalize(world);
  std::string first;
  if (!encodeWorld(world, first)) return 0;  // a real that is not finite: the save refuses

  World again = defaultWorld();
  std::string reason = decodeWorld(first, again).text();
  if (!reason.empty()) {
    std::fprintf(stderr, "written world does not read back: %s\n%s\n", reason.c_str(), first.c_str());
    std::abort();
  }
  normalize(again);
  std::string second;
  if (!encodeWorld(again, second) || second != first) {
    std::fprintf(stderr, "world changed on a save and load:\n%s\n%s\n", first.c_str(), second.c_str());
    std::abort();
  }
  return 0;
}
