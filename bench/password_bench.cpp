// One password hash against the raw SHA-256 work it cannot avoid: PBKDF2-HMAC-SHA256 with
// 180000 iterations needs two compressions per iteration, so 360000 compressions of 64-byte
// blocks are the floor. Prints both times and their ratio (best of twelve alternating runs each).
#include <nettle/sha2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "world/passwords.h"
#include "world/random.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
void timeInto(double& best, F&& f) {
  auto t0 = Clock::now();
  f();
  best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
}

}  // namespace

int main() {
  const std::string salt = orvane::randBytes(16);
  volatile size_t sink = 0;

  auto hashOnce = [&] { sink = sink + orvane::passwordHash("correct horse battery", salt).size(); };
  uint8_t block[64] = {1, 2, 3};
  auto compressions = [&] {
    sha256_ctx ctx;
    sha256_init(&ctx);
    for (int i = 0; i < 2 * orvane::kPasswordIterations; ++i)
      sha256_update(&ctx, sizeof block, block);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    sink = sink + digest[0];
  };
  // Alternating runs, best of each: on a shared machine both sides then meet the same load.
  double hash = 1e9, floor = 1e9;
  for (int i = 0; i < 12; ++i) {
    timeInto(hash, hashOnce);
    timeInto(floor, compressions);
  }

  std::printf("passwordHash (180000 iterations): %.1f ms\n", hash * 1e3);
  std::printf("360000 SHA-256 block compressions: %.1f ms\n", floor * 1e3);
  std::printf("ratio: %.2fx (goal <= 1.8x)\n", hash / floor);
  return 0;
}
