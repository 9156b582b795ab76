#include "world/passwords.h"

#include <gtest/gtest.h>

#include <string>

#include "world/pbkdf2.h"
#include "world/random.h"

namespace orvane {
namespace {

std::string pbkdf2Hex(std::string_view password, std::string_view salt, unsigned iterations,
                      size_t length = 32) {
  uint8_t key[64];
  pbkdf2HmacSha256(password, salt, iterations, key, length);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(key), length));
}

// Published PBKDF2-HMAC-SHA256 results, and a few more from an independent implementation
// (Python hashlib) for keys longer than a block and outputs longer than one digest: existing
// stored texts must keep verifying, so the derivation must be the standard one bit for bit.
TEST(Pbkdf2, MatchesKnownVectors) {
  const std::string longKey(70, 'k');
  const std::string longest(96, 'z');
  struct {
    const char* label;
    std::string password, salt;
    unsigned iterations;
    size_t length;
    const char* key;
  } cases[] = {
      {"1 iteration", "password", "salt", 1, 32,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"2 iterations", "password", "salt", 2, 32,
       "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"4096 iterations", "password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"40-byte key over two blocks", "passwordPASSWORDpassword",
       "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {"key longer than a block", longKey, "salt", 3, 32,
       "4ba3260ffd428c64d96cca0053c650980d43a80b139cbcab2f255d0f283184fd"},
      {"96-byte key, empty salt", longest, "", 5, 32,
       "95aff98540f319b8e76827802c339901a517f4cfeb2d41b5d3b01169d7c50639"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pbkdf2Hex(c.password, c.salt, c.iterations, c.length), c.key) << c.label;
  }
}

// Expected texts computed independently (Python hashlib.pbkdf2_hmac, 180000 iterations), so the
// iteration count, key length and text form are all fixed.
TEST(PasswordHash, StoredTextForKnownInputs) {
  std::string salt16;
  for (int i = 0; i < 16; ++i) salt16.push_back(static_cast<char>(i));
  EXPECT_EQ(passwordHash("password", salt16),
            "000102030405060708090a0b0c0d0e0f:"
            "7036d7c8bd8e91566d50b3a01514ac127602bc6a2a87c7d0bb699b135b4a52e2");
  // Spaces and non-ASCII bytes are hashed exactly as given; the salt length is free.
  EXPECT_EQ(passwordHash(" пароль с пробелами ", "\xff\xff\xff"),
            "ffffff:58ca20f400f8cea69574c50edda5450762bf015301cb7dc1f3fa0a23aa5212f3");
}

TEST(PasswordHash, FreshSaltGivesTheStoredForm) {
  std::string stored = passwordHash("correct horse", randBytes(16));
  ASSERT_EQ(stored.size(), 97u);
  EXPECT_EQ(stored.find(':'), 32u);
  EXPECT_EQ(stored.find_first_not_of("0123456789abcdef:"), std::string::npos);
}

TEST(PasswordValid, StoredTextRules) {
  // "password" with salt "salt" (73616c74).
  const std::string good = passwordHash("password", "salt");
  const std::string key = good.substr(good.find(':') + 1);
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct {
    const char* label;
    std::string password;
    std::string stored;
    bool valid;
  } cases[] = {
      {"right password", "password", good, true},
      {"wrong password", "passwort", good, false},
      {"password with a trailing space", "password ", good, false},
      {"no colon", "password", "73616c74" + key, false},
      {"odd salt digits", "password", "73616c7:" + key, false},
      {"letter beyond f in salt", "password", "73616c7g:" + key, false},
      {"upper-case digits never verify", "password", upper, false},
      {"extra colon in key part", "password", good + ":00", false},
      {"key part cut short", "password", good.substr(0, good.size() - 1), false},
      {"empty stored text", "password", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(passwordValid(c.password, c.stored), c.valid) << c.label;
  }
  // Upper-case salt digits are read, but the recomputed lower-case text then differs.
  EXPECT_FALSE(passwordValid("password", "73616C74:" + key));
}

TEST(ValidPassword, CountsBytes) {
  auto cyrillic = [](int letters) {
    std::string s;
    for (int i = 0; i < letters; ++i) s += "ж";
    return s;
  };
  struct {
    const char* label;
    std::string password;
    bool valid;
  } cases[] = {
      {"7 bytes", std::string(7, 'a'), false},
      {"8 bytes", std::string(8, 'a'), true},
      {"96 bytes", std::string(96, 'a'), true},
      {"97 bytes", std::string(97, 'a'), false},
      {"40 Cyrillic letters, 80 bytes", cyrillic(40), true},
      {"49 Cyrillic letters, 98 bytes", cyrillic(49), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validPassword(c.password), c.valid) << c.label;
}

}  // namespace
}  // namespace orvane
