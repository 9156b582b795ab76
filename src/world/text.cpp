/*
 * Works on the bytes of strings that need not be valid UTF-8. Trimming and counting leave it to
 * the header's strict decoder to say where a character ends, and a byte it refuses stands alone.
 * The case foldings do not decode: they compare the raw bytes of the few non-ASCII letters they
 * know. Nothing here keeps state between calls. trimSpace returns a view into its argument, so the
 * caller's bytes must outlive the result.
 */
#include "world/text.h"

namespace orvane {

namespace {

bool isUnicodeSpace(uint32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Length of the valid sequence that ends exactly at `end`, or 0 when none does.
size_t lastSequence(std::string_view text, size_t end, uint32_t& cp) {
  for (size_t n = 1; n <= 4 && n <= end; ++n) {
    size_t at = end - n;
    // The decoder sees the text past `end` too, so only a length equal to n proves that the
    // sequence stops there. For "a" followed by a lone 0x80, n = 1 decodes to 0 and n = 2 finds
    // "a" with length 1, so the answer is 0.
    if (utf8Decode(bytes(text) + at, text.size() - at, cp) == n) return n;
    // Only continuation bytes may precede the end of a longer sequence.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) break;
  }
  return 0;
}

}  // namespace

int hexQuadAt(std::string_view text, size_t at) {
  // The first test must come first: the sizes are unsigned, and the subtraction would wrap for an
  // `at` past the end.
  if (at > text.size() || text.size() - at < 4) return -1;
  int v = 0;
  for (size_t k = at; k < at + 4; ++k) {
    int d = hexDigitValue(text[k]);
    if (d < 0) return -1;
    // "00e9" goes 0, 0, 14, 233.
    v = v * 16 + d;
  }
  return v;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    // U+00E9 becomes 0xC3 0xA9: the upper bits give 3, the low six 0x29.
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

std::string_view trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    uint32_t cp;
    size_t len = utf8Decode(bytes(text) + begin, text.size() - begin, cp);
    if (len == 0 || !isUnicodeSpace(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  // Stopping at `begin` gives text that is all white space an empty view.
  while (end > begin) {
    uint32_t cp;
    size_t len = lastSequence(text, end, cp);
    if (len == 0 || !isUnicodeSpace(cp)) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

size_t characterCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    size_t len = utf8LengthAt(text, i);
    // A refused byte must still advance by one, or the loop would never end.
    i += len == 0 ? 1 : len;
  }
  return count;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t run = 0;  // start of the bytes not yet copied
  // The search resumes after the decoded triple, so output is never decoded twice: "%2541" gives
  // "%41".
  for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', run)) {
    out.append(text.substr(run, i - run));
    int hi = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    run = i + 3;
  }
  out.append(text.substr(run));
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

std::string foldRequestKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    if (key.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out += 'k';
      // With the loop's own ++i this passes all three bytes.
      i += 2;
    } else if (key.compare(i, 2, "\xC5\xBF") == 0) {
      out += 's';
      i += 1;
    } else {
      out += asciiLower(key[i]);
    }
  }
  return out;
}

bool worldKeyMatches(std::string_view key, std::string_view name) {
  size_t j = 0;
  // A key letter may take two or three bytes for one byte of the name, so the lengths cannot be
  // compared beforehand and each side has its own index.
  for (size_t i = 0; i < key.size(); ++j) {
    if (j >= name.size()) return false;
    const unsigned char c = key[i];
    const char want = asciiLower(name[j]);
    if (c < 0x80) {
      if (asciiLower(char(c)) != want) return false;
      ++i;
      continue;
    }
    std::string_view rest = key.substr(i);
    if (rest.starts_with("\xE2\x84\xAA") && want == 'k') {
      i += 3;
    } else if (rest.starts_with("\xC5\xBF") && want == 's') {
      i += 2;
    } else if ((rest.starts_with("\xC4\xB0") || rest.starts_with("\xC4\xB1")) && want == 'i') {
      i += 2;
    } else {
      return false;
    }
  }
  // Refuses a key that is only the start of the name: "na" against "name" ends with j = 2.
  return j == name.size();
}

std::string lowerLoginKey(std::string_view typed) {
  std::string out;
  out.reserve(typed.size());
  for (size_t i = 0; i < typed.size(); ++i) {
    // Near the end substr returns fewer bytes, so a letter cut short does not match and its bytes
    // are kept.
    if (typed.substr(i, 2) == "\xC4\xB0") {
      out.push_back('i');
      i += 1;
    } else if (typed.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(asciiLower(typed[i]));
    }
  }
  return out;
}

}  // namespace orvane
