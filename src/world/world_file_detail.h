// The pieces of the world file reader, shared by its two passes. Only decodeWorld (world_file.h)
// is meant to be called from outside the world file code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "world/records.h"
#include "world/text.h"

namespace orvane::world_file {

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Decodes the JSON string literal whose opening quote is at text[at], appending its text to
// `out`; returns the position after its closing quote. Invalid UTF-8 bytes and lone surrogate
// escapes read as U+FFFD. Never reads outside `text` (an unterminated literal ends with it).
size_t decodeString(std::string_view text, size_t at, std::string& out);

// Pass one: the syntax of the whole document. Returns the error text, or an empty text when
// `text` is one well-formed JSON value (with white space around it).
std::string checkSyntax(std::string_view text);

// Pass two: reads the values of `text` into `world` by the stored records' field lists. Safe on
// any input: it never reads outside `text` and always ends. Only on text that passed
// checkSyntax are the world and the returned type error meaningful, so decodeWorld runs both.
std::string readWorld(std::string_view text, World& world);

}  // namespace orvane::world_file
