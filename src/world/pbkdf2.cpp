#include "world/pbkdf2.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cstring>

namespace orvane {

namespace {

constexpr size_t kBlock = SHA256_BLOCK_SIZE;    // 64
constexpr size_t kDigest = SHA256_DIGEST_SIZE;  // 32

void putWords(uint8_t* out, const uint32_t* words) {
  for (size_t i = 0; i < kDigest / 4; ++i) {
    out[4 * i] = static_cast<uint8_t>(words[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(words[i]);
  }
}

// A 64-byte block holding a 32-byte message that follows one already hashed key block: the
// message, the 0x80 marker, zeros and the bit length of both (96 bytes = 768 bits).
void padMessageBlock(uint8_t* block) {
  std::memset(block + kDigest, 0, kBlock - kDigest);
  block[kDigest] = 0x80;
  block[kBlock - 2] = 0x03;  // 768 = 0x0300
}

// One compression of `block` on top of the prepared key state; the resulting chaining value
// is the digest, as the block already carries its padding.
void compressFrom(const sha256_ctx& keyed, const uint8_t* block, uint32_t* words) {
  sha256_ctx ctx;
  std::memcpy(ctx.state, keyed.state, sizeof ctx.state);
  ctx.count = keyed.count;
  ctx.index = 0;
  sha256_update(&ctx, kBlock, block);
  std::memcpy(words, ctx.state, sizeof ctx.state);
}

}  // namespace

void pbkdf2HmacSha256(std::string_view password, std::string_view salt, unsigned iterations,
                      uint8_t* out, size_t length) {
  // HMAC key: a key longer than a block is hashed first; then zero-padded to a block.
  uint8_t key[kBlock] = {};
  if (password.size() > kBlock) {
    sha256_ctx h;
    sha256_init(&h);
    sha256_update(&h, password.size(), reinterpret_cast<const uint8_t*>(password.data()));
    sha256_digest(&h, kDigest, key);
  } else {
    std::memcpy(key, password.data(), password.size());
  }
  // The inner and outer states after their key blocks are computed once and reused by every
  // iteration, so that each iteration costs exactly two compressions.
  sha256_ctx inner, outer;
  uint8_t pad[kBlock];
  sha256_init(&inner);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x36;
  sha256_update(&inner, kBlock, pad);
  sha256_init(&outer);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x5c;
  sha256_update(&outer, kBlock, pad);

  uint8_t innerBlock[kBlock], outerBlock[kBlock];
  padMessageBlock(innerBlock);
  padMessageBlock(outerBlock);

  for (uint32_t index = 1; length > 0; ++index) {
    // U1 = HMAC(password, salt || INT(index)).
    const uint8_t be[4] = {static_cast<uint8_t>(index >> 24), static_cast<uint8_t>(index >> 16),
                           static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
    sha256_ctx ctx = inner;
    sha256_update(&ctx, salt.size(), reinterpret_cast<const uint8_t*>(salt.data()));
    sha256_update(&ctx, sizeof be, be);
    sha256_digest(&ctx, kDigest, outerBlock);
    ctx = outer;
    sha256_update(&ctx, kDigest, outerBlock);
    sha256_digest(&ctx, kDigest, innerBlock);

    uint32_t u[kDigest / 4], t[kDigest / 4];
    for (size_t i = 0; i < kDigest / 4; ++i) {
      t[i] = uint32_t(innerBlock[4 * i]) << 24 | uint32_t(innerBlock[4 * i + 1]) << 16 |
             uint32_t(innerBlock[4 * i + 2]) << 8 | uint32_t(innerBlock[4 * i + 3]);
    }
    // U(j) = HMAC(password, U(j-1)); T = U1 ^ U2 ^ ... ^ U(c).
    for (unsigned j = 1; j < iterations; ++j) {
      compressFrom(inner, innerBlock, u);
      putWords(outerBlock, u);
      compressFrom(outer, outerBlock, u);
      putWords(innerBlock, u);
      for (size_t i = 0; i < kDigest / 4; ++i) t[i] ^= u[i];
    }
    uint8_t block[kDigest];
    putWords(block, t);
    size_t n = std::min(length, kDigest);
    std::memcpy(out, block, n);
    out += n;
    length -= n;
  }
}

}  // namespace orvane
