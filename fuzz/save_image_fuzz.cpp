// Fuzzes the save writer's reuse of unchanged records: the input is a stream of game steps
// (three bytes each: which step and two parameters) run through the real endpoints; after every
// few steps the bytes the writer saved must equal a fresh full encode of the world.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../tests/main/world_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvane::testing::WorldScript script;
  for (size_t i = 0; i + 3 <= size && i < 3 * 300; i += 3) {
    script.step(data[i], data[i + 1], data[i + 2]);
    if ((i / 3) % 4 == 3 || i + 6 > size) {
      std::string diff = script.check();
      if (!diff.empty()) {
        std::fprintf(stderr, "%s\n", diff.c_str());
        std::abort();
      }
    }
  }
  return 0;
}
