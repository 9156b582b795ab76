// Small UTF-8 text helpers for the account and admin endpoints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// The text without Unicode white space at either end (tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Bytes that are not valid UTF-8 are never white space.
std::string_view trimSpace(std::string_view text);
// Number of Unicode characters; every byte that is not part of a valid UTF-8 sequence counts
// as one character.
size_t characterCount(std::string_view text);
// ASCII letters turned to lower case; every other byte kept.
std::string asciiLower(std::string_view text);

}  // namespace orvane
