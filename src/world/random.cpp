// Randomness from the kernel's cryptographic source.
#include "world/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "world/log.h"
#include "world/text.h"

namespace orvane {

namespace {

// Fills the buffer completely: getrandom may return fewer bytes than asked or be interrupted by
// a signal, so it is called until every byte is there.
void fill(void* data, size_t n) {
  auto* p = static_cast<unsigned char*>(data);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The source is treated as unable to fail; if the kernel says otherwise nothing random
      // can be trusted, so stop rather than hand out predictable tokens.
      fatal("getrandom failed");
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace

std::string randBytes(size_t n) {
  std::string out(n, '\0');
  fill(out.data(), n);
  return out;
}

std::string token() { return hexEncode(randBytes(24)); }

int64_t randomBelow(int64_t n) {
  if (n <= 1) return 0;
  auto range = static_cast<uint64_t>(n);
  // Draws at or above the largest multiple of n that fits are thrown away, so every remainder is
  // equally likely.
  uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t v;
  do {
    fill(&v, sizeof v);
  } while (v >= limit);
  return static_cast<int64_t>(v % range);
}

std::string hexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kLowerHexDigits[c >> 4]);
    out.push_back(kLowerHexDigits[c & 15]);
  }
  return out;
}

}  // namespace orvane
