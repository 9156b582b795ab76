/*
 * Turns a World into JSON text and reads such text back. encodeWorld writes the whole world into
 * one string, while captureWorld collects ready-made pieces in a WorldImage that join later
 * strings together. The pieces for players and for the felled map are shared, immutable strings
 * that are kept between captures and rebuilt only when stale. Reading goes through decodeWorld,
 * which runs the Checker over the text first; the Reader then moves through it with few checks of
 * its own, because the syntax is known to hold. The writers and the read functions share no
 * schema, so key names must be kept equal on both sides by hand.
 */
#include "world/world_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace orvane {

// ---- Writing ----

namespace {

// Writes into an object the caller has already opened, so x and z lie flat beside the record's
// other members. Positions such as a unit's goal go through the Point overload instead and become
// a nested object.
void writePointFields(JsonWriter& w, const Point& p) {
  w.key("x");
  w.real(p.X);
  w.key("z");
  w.real(p.Z);
}

// The callback must write exactly one value, since the key before it is already out. Entries
// follow the map's own iteration order.
template <class Map, class F>
void writeMap(JsonWriter& w, const Map& m, F&& value) {
  w.beginObject();
  for (const auto& [k, v] : m) {
    w.key(k);
    value(v);
  }
  w.endObject();
}

}  // namespace

void writeJson(JsonWriter& w, const Point& p) {
  w.beginObject();
  writePointFields(w, p);
  w.endObject();
}

// The key strings in these record writers must match the key tables used for reading. A key that
// matches no table entry is skipped there without an error, so a rename on one side alone loses
// the field silently.
void writeJson(JsonWriter& w, const Building& b) {
  w.beginObject();
  w.key("kind");
  w.string(b.Kind);
  writePointFields(w, b.pos);
  w.endObject();
}

void writeJson(JsonWriter& w, const Message& m) {
  w.beginObject();
  w.key("text");
  w.string(m.Text);
  w.key("at");
  w.integer(m.At);
  w.endObject();
}

void writeJson(JsonWriter& w, const Enemy& e) {
  w.beginObject();
  writePointFields(w, e.pos);
  w.key("hp");
  w.integer(e.HP);
  w.key("next");
  w.integer(e.Next);
  w.endObject();
}

void writeJson(JsonWriter& w, const Offer& o) {
  w.beginObject();
  w.key("id");
  w.string(o.ID);
  w.key("owner");
  w.string(o.Owner);
  w.key("give");
  w.string(o.Give);
  w.key("amount");
  w.integer(o.Amount);
  w.key("want");
  w.string(o.Want);
  w.key("price");
  w.integer(o.Price);
  w.key("at");
  w.integer(o.At);
  w.endObject();
}

void writeJson(JsonWriter& w, const Unit& u) {
  w.beginObject();
  w.key("name");
  w.string(u.Name);
  w.key("job");
  w.string(u.Job);
  w.key("next");
  w.integer(u.Next);
  w.key("role");
  w.string(u.Role);
  w.key("task");
  w.string(u.Task);
  w.key("hp");
  w.integer(u.HP);
  writePointFields(w, u.pos);
  w.key("goal");
  writeJson(w, u.Goal);
  w.key("work_key");
  w.string(u.WorkKey);
  w.key("cargo");
  w.string(u.Cargo);
  w.key("amount");
  w.integer(u.Amount);
  w.endObject();
}

void writeJson(JsonWriter& w, const StockTable& stock) {
  writeMap(w, stock, [&](int64_t v) { w.integer(v); });
}

// encodePlayer keeps the result of this function in fileForm, and encodeStale looks only at
// whether that pointer is null. Code that changes a written field must therefore clear fileForm,
// or captureWorld goes on using the old bytes.
void writeJson(JsonWriter& w, const Player& p) {
  w.beginObject();
  w.key("login");
  w.string(p.Login);
  w.key("display");
  w.string(p.Display);
  w.key("password");
  w.string(p.Password);
  w.key("admin");
  w.boolean(p.Admin);
  w.key("banned");
  w.boolean(p.Banned);
  w.key("blocked");
  w.boolean(p.Blocked);
  w.key("pvp");
  w.boolean(p.PVP);
  w.key("hp");
  w.integer(p.HP);
  w.key("level");
  w.integer(p.Level);
  writePointFields(w, p.pos);
  w.key("camp");
  writeJson(w, p.Camp);
  w.key("stock");
  writeJson(w, p.Stock);
  w.key("buildings");
  writeList(w, p.Buildings);
  w.key("units");
  writeList(w, p.Units);
  w.key("messages");
  writeList(w, p.Messages);
  w.key("relations");
  writeMap(w, p.Relations, [&](const std::string& v) { w.string(v); });
  w.key("lastRaid");
  w.integer(p.LastRaid);
  w.key("lastSeen");
  w.integer(p.LastSeen);
  w.key("cave");
  writeJson(w, p.Cave);
  // A player without an enemy gets no "enemy" member at all. On reading, a missing member leaves
  // the field at the default of the freshly made record.
  if (p.Enemy) {
    w.key("enemy");
    writeJson(w, *p.Enemy);
  }
  w.key("next_defense");
  w.integer(p.NextDefense);
  w.key("last_rest");
  w.integer(p.LastRest);
  w.endObject();
}

namespace {

// Players make up nearly all of a large world's bytes. A save holds the server lock while it
// encodes them, so that every other request waits and the second core sits idle: above this many
// players, half of them are encoded on a helper thread.
constexpr size_t kParallelPlayers = 256;

// One member of the players map: "login":{…}.
std::shared_ptr<const std::string> encodePlayer(const std::string& login, const Player& p,
                                                bool& ok) {
  // Holds no comma, because the place of the player in the list is not known here;
  // WorldImage::join puts the commas in.
  auto bytes = std::make_shared<std::string>();
  appendJsonString(*bytes, login);
  bytes->push_back(':');
  JsonWriter w(*bytes);
  writeJson(w, p);
  // The flag is only ever lowered, so the caller has to set it to true beforehand.
  if (!w.ok()) ok = false;
  return bytes;
}

// Gives every player without a file form a fresh one. False when a real is not finite.
bool encodeStale(PlayerMap& players) {
  // Pointers to the map's entries give the stale players an index, which lets the work be cut into
  // ranges. They hold only while nothing is inserted into or erased from the map.
  std::vector<PlayerMap::value_type*> stale;
  for (auto& entry : players) {
    if (!entry.second.fileForm) stale.push_back(&entry);
  }
  // Handles the half-open range from..to. Two calls may run at once as long as their ranges do not
  // overlap, since each touches only the players in its own range and its own flag.
  auto encodeRange = [&](size_t from, size_t to, bool& ok) {
    for (size_t i = from; i < to; ++i) {
      Player& p = stale[i]->second;
      bool good = true;
      auto bytes = encodePlayer(stale[i]->first, p, good);
      // A record that cannot be written keeps no form, so that every save fails until the bad
      // value is gone.
      if (good) {
        p.fileForm = std::move(bytes);
      } else {
        ok = false;
      }
    }
  };
  bool ok = true;
  // The limit counts players that need encoding, not all players. With 255 stale ones the work
  // stays on this thread; with 300, mid is 150, so this thread takes 0 to 149 and the helper 150
  // to 299.
  if (stale.size() < kParallelPlayers) {
    encodeRange(0, stale.size(), ok);
    return ok;
  }
  const size_t mid = stale.size() / 2;
  // A separate flag for the helper, so that the two threads never write the same variable.
  bool tailOk = true;
  std::thread helper([&] { encodeRange(mid, stale.size(), tailOk); });
  encodeRange(0, mid, ok);
  // Has to come before tailOk is read and before the locals the helper refers to go out of scope.
  helper.join();
  return ok && tailOk;
}

}  // namespace

// captureWorld lays out the same members in the same order by hand. A member added here must be
// added there too, and to kWorldKeys and the World reader, or the two ways of saving drift apart.
void writeJson(JsonWriter& w, const World& world) {
  w.beginObject();
  w.key("seed");
  w.integer(world.Seed);
  w.key("multiplayer");
  w.boolean(world.Multiplayer);
  w.key("players");
  w.beginObject();
  for (const auto& [login, p] : world.Players) {
    w.key(login);
    writeJson(w, p);
  }
  w.endObject();
  w.key("harvested");
  writeMap(w, world.Harvested, [&](int64_t v) { w.integer(v); });
  w.key("felled");
  writeMap(w, world.Felled, [&](bool v) { w.boolean(v); });
  w.key("offers");
  writeMap(w, world.Offers, [&](const Offer& o) { writeJson(w, o); });
  w.key("audit");
  w.beginArray();
  for (const std::string& line : world.Audit) w.string(line);
  w.endArray();
  w.endObject();
}

size_t WorldImage::size() const {
  size_t n = head.size() + middle.size() + tail.size() + (felled ? felled->size() : 0);
  // Counts one comma per player, although join writes one fewer: three players count as 3 commas
  // and get 2. The result is thus exact for no players and otherwise one byte too large, which
  // suits a reservation.
  for (const auto& p : players) n += p->size() + 1;
  return n;
}

// Replaces what out held. The player pointers are followed without a test, here and in size(), so
// the image must come from a captureWorld call that returned true; a null felled piece is merely
// left out.
void WorldImage::join(std::string& out) const {
  out.clear();
  out.reserve(size());
  out += head;
  for (size_t i = 0; i < players.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += *players[i];
  }
  out += middle;
  if (felled) out += *felled;
  out += tail;
}

// Takes the world as non-const because encodeStale stores new forms in the players. The image
// shares ownership of the player and felled strings, so it stays valid and unchanged when the
// world later replaces them; join can then run without touching the world.
bool captureWorld(World& world, FelledForm& felled, WorldImage& image) {
  bool ok = encodeStale(world.Players);

  image.head.clear();
  {
    // This writer stops with two objects still open, the world and its players map. The closing
    // braces are written by hand: the one that starts the middle piece ends the players, and the
    // one at the end of the tail ends the world.
    JsonWriter w(image.head);
    w.beginObject();
    w.key("seed");
    w.integer(world.Seed);
    w.key("multiplayer");
    w.boolean(world.Multiplayer);
    w.key("players");
    w.beginObject();
  }
  image.players.clear();
  image.players.reserve(world.Players.size());
  // Copies pointers, not text, which keeps this step cheap. A player whose encoding failed adds a
  // null pointer, which the return statement looks for.
  for (const auto& [login, p] : world.Players) image.players.push_back(p.fileForm);

  image.middle.assign("},\"harvested\":");
  {
    // Each piece has a writer of its own that knows nothing of the text before it, so the commas
    // and keys between the pieces are spelled out as literals.
    JsonWriter w(image.middle);
    writeMap(w, world.Harvested, [&](int64_t v) { w.integer(v); });
  }
  image.middle += ",\"felled\":";

  // The kept text is reused while the number of entries is the same; values are not compared. Code
  // that changes the map without changing its size must clear felled.bytes to have it encoded
  // again.
  if (!felled.bytes || felled.entries != world.Felled.size()) {
    auto bytes = std::make_shared<std::string>();
    // An estimate of 24 bytes per entry, plus 2 for the braces; longer entries only make the
    // string grow.
    bytes->reserve(world.Felled.size() * 24 + 2);
    JsonWriter w(*bytes);
    writeMap(w, world.Felled, [&](bool v) { w.boolean(v); });
    // Puts a new string in place of the old one rather than editing it, so an image captured
    // earlier keeps the bytes it refers to.
    felled.bytes = std::move(bytes);
    felled.entries = world.Felled.size();
  }
  image.felled = felled.bytes;

  image.tail.assign(",\"offers\":");
  {
    JsonWriter w(image.tail);
    writeMap(w, world.Offers, [&](const Offer& o) { writeJson(w, o); });
    if (!w.ok()) ok = false;
  }
  image.tail += ",\"audit\":";
  {
    JsonWriter w(image.tail);
    w.beginArray();
    for (const std::string& line : world.Audit) w.string(line);
    w.endArray();
  }
  image.tail += "}\n";
  // False means that the image must not be joined: a null player form would be dereferenced there.
  return ok && !std::any_of(image.players.begin(), image.players.end(),
                            [](const auto& p) { return !p; });
}

// Encodes each player afresh and neither reads nor fills fileForm, which is why a const world is
// enough. On false, out still holds text, so the result has to be tested before the text is used.
bool encodeWorld(const World& world, std::string& out) {
  out.clear();
  // Roughly 3.5 kB per player with content; one allocation instead of a dozen doublings.
  out.reserve(4096 + world.Players.size() * 4096 + world.Felled.size() * 24 +
              world.Harvested.size() * 24);
  JsonWriter w(out);
  writeJson(w, world);
  out.push_back('\n');
  return w.ok();
}

// ---- Reading ----
//
// Two passes over the text: the first checks the syntax of the whole document (so that a
// damaged file is refused before anything is read into the world), the second reads the values
// into the records. Type errors stop at the first one; the caller throws the world away then.

namespace {

// Up to 10000 containers may be open at once; opening one more is refused. The Checker keeps them
// in a vector instead of recursing, so deep nesting costs heap memory and not call stack.
constexpr size_t kMaxDepth = 10000;

// Just the four white space bytes of JSON, independent of the locale. The unsigned parameter keeps
// bytes from 0x80 up from turning into negative numbers.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Does not test the code point; callers must not pass a lone surrogate or a value above U+10FFFF.
// For example, U+00E9 takes the second branch: 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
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

// Length of the valid UTF-8 sequence at s (strict: no overlong forms, no surrogates, nothing
// above U+10FFFF), or 0 when the first byte does not start one.
size_t validUtf8(const unsigned char* s, size_t n) {
  // Reads the first byte without a test, so n must be at least 1. Later bytes are read only after
  // n has been compared.
  unsigned char b0 = s[0];
  if (b0 < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes, and C0 and C1 could only start overlong forms of ASCII.
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) return (n >= 2 && (s[1] & 0xC0) == 0x80) ? 2 : 0;
  if (b0 < 0xF0) {
    if (n < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
    // After E0, a second byte below A0 would spell a code point below U+0800, which has a shorter
    // form. After ED, one from A0 up would spell a surrogate, U+D800 to U+DFFF.
    if (b0 == 0xE0 && s[1] < 0xA0) return 0;
    if (b0 == 0xED && s[1] >= 0xA0) return 0;
    return 3;
  }
  if (b0 < 0xF5) {
    if (n < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) {
      return 0;
    }
    // The same for four bytes: F0 followed by less than 90 stays below U+10000, and F4 followed by
    // 90 or more goes past U+10FFFF.
    if (b0 == 0xF0 && s[1] < 0x90) return 0;
    if (b0 == 0xF4 && s[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// The offending byte as the syntax errors show it: 'x', '\n', '\x01', '\u00a0'.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = "'";
  static const char* hex = "0123456789abcdef";
  switch (c) {
    case '\a': q += "\\a"; break;
    case '\b': q += "\\b"; break;
    case '\f': q += "\\f"; break;
    case '\n': q += "\\n"; break;
    case '\r': q += "\\r"; break;
    case '\t': q += "\\t"; break;
    case '\v': q += "\\v"; break;
    case '\\': q += "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        q += "\\x";
        q += hex[c >> 4];
        q += hex[c & 0xF];
      } else if (c < 0x80) {
        q += char(c);
      } else if (c < 0xA1 || c == 0xAD) {
        q += "\\u00";
        q += hex[c >> 4];
        q += hex[c & 0xF];
      } else {
        appendUtf8(q, c);  // the byte read as a Latin-1 letter
      }
  }
  q += "'";
  return q;
}

const char* const kEndOfInput = "unexpected end of JSON input";

// Pass one: the syntax of the whole document. Returns the error text or an empty text.
class Checker {
 public:
  // Keeps a view, so the text must outlive the object. The position is never set back, so each
  // document needs a new Checker.
  explicit Checker(std::string_view s) : s_(s) {}

  // Each turn of the outer loop expects one value, and the inner loop handles what follows a
  // finished one. For {"a":[1]} the brace is pushed and the key read, then the bracket is pushed,
  // then 1 is read as a scalar; the inner loop pops the bracket, pops the brace, finds nothing
  // open and returns an empty text.
  std::string run() {
    std::vector<char> open;  // '{' or '[' per open container
    for (;;) {
      // A value is expected here.
      if (!spaceUntilEnd()) return kEndOfInput;
      unsigned char c = s_[i_];
      bool closed = false;
      if (c == '{' || c == '[') {
        if (open.size() >= kMaxDepth) return invalid(c, "exceeded max depth");
        open.push_back(char(c));
        ++i_;
        if (!spaceUntilEnd()) return kEndOfInput;
        if (c == '{') {
          if (s_[i_] == '}') {
            ++i_;
            open.pop_back();
            // An empty container is already a complete value, so the scalar step is passed over
            // and the inner loop looks at what follows.
            closed = true;
          } else if (std::string e = memberKey(); !e.empty()) {
            return e;
          } else {
            // The key and colon are consumed, so the next turn stands at the member's value.
            continue;
          }
        } else if (s_[i_] == ']') {
          ++i_;
          open.pop_back();
          closed = true;
        } else {
          continue;
        }
      }
      if (!closed) {
        std::string e = scalar();
        if (!e.empty()) return e;
      }
      // After a complete value: close containers or move to the next element.
      for (;;) {
        // The result is ignored on purpose: the end of the input is correct when no container is
        // open and an error otherwise, and the next lines tell the two apart.
        spaceUntilEnd();
        if (open.empty()) {
          if (i_ < s_.size()) return invalid(s_[i_], "after top-level value");
          return {};
        }
        if (i_ >= s_.size()) return kEndOfInput;
        c = s_[i_];
        if (open.back() == '{') {
          if (c == '}') {
            ++i_;
            open.pop_back();
            continue;
          }
          if (c != ',') return invalid(c, "after object key:value pair");
          ++i_;
          if (!spaceUntilEnd()) return kEndOfInput;
          // A key must follow the comma, so {"a":1,} fails here at the closing brace.
          if (std::string e = memberKey(); !e.empty()) return e;
          break;
        }
        if (c == ']') {
          ++i_;
          open.pop_back();
          continue;
        }
        if (c != ',') return invalid(c, "after array element");
        // The outer loop now demands a value, so [1,] is refused by scalar() at the closing
        // bracket.
        ++i_;
        break;
      }
    }
  }

 private:
  static std::string invalid(unsigned char c, const char* context) {
    return "invalid character " + quoteChar(c) + " " + context;
  }

  // Skips white space; false at the end of the input.
  bool spaceUntilEnd() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
    return i_ < s_.size();
  }

  // At the first byte of an object key: the key, the colon.
  std::string memberKey() {
    // Callers must have made sure that a byte is left, as spaceUntilEnd does when it returns true.
    if (s_[i_] != '"') return invalid(s_[i_], "looking for beginning of object key string");
    if (std::string e = string(); !e.empty()) return e;
    if (!spaceUntilEnd()) return kEndOfInput;
    if (s_[i_] != ':') return invalid(s_[i_], "after object key");
    ++i_;
    return {};
  }

  std::string scalar() {
    unsigned char c = s_[i_];
    if (c == '"') return string();
    if (c == '-' || isDigit(c)) return number();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return invalid(c, "looking for beginning of value");
  }

  // Checks escapes and control bytes but not UTF-8; bad byte sequences pass here and the Reader
  // replaces them.
  std::string string() {
    ++i_;  // opening quote
    const size_t n = s_.size();
    while (i_ < n) {
      unsigned char c = s_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c < 0x20) return invalid(c, "in string literal");
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (++i_ >= n) return kEndOfInput;
      c = s_[i_];
      switch (c) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++i_;
          break;
        case 'u':
          ++i_;
          // Advances k and the position together over exactly four hex digits. This is what allows
          // the Reader to decode an escape's digits without testing them.
          for (int k = 0; k < 4; ++k, ++i_) {
            if (i_ >= n) return kEndOfInput;
            if (!isHex(s_[i_])) return invalid(s_[i_], "in \\u hexadecimal character escape");
          }
          break;
        default:
          return invalid(c, "in string escape code");
      }
    }
    return kEndOfInput;
  }

  std::string number() {
    const size_t n = s_.size();
    if (s_[i_] == '-') {
      if (++i_ >= n) return kEndOfInput;
      if (!isDigit(s_[i_])) return invalid(s_[i_], "in numeric literal");
    }
    // A leading zero ends the integer part. In 012 only the 0 is taken as the number, and run()
    // then refuses the 1 as a character that cannot follow a value.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < n && isDigit(s_[i_])) ++i_;
    }
    if (i_ < n && s_[i_] == '.') {
      if (++i_ >= n) return kEndOfInput;
      if (!isDigit(s_[i_])) return invalid(s_[i_], "after decimal point in numeric literal");
      while (i_ < n && isDigit(s_[i_])) ++i_;
    }
    if (i_ < n && (s_[i_] == 'e' || s_[i_] == 'E')) {
      if (++i_ >= n) return kEndOfInput;
      if (s_[i_] == '+' || s_[i_] == '-') {
        if (++i_ >= n) return kEndOfInput;
      }
      if (!isDigit(s_[i_])) return invalid(s_[i_], "in exponent of numeric literal");
      while (i_ < n && isDigit(s_[i_])) ++i_;
    }
    return {};
  }

  // Compares letter by letter so the error names the first wrong byte. Extra letters, as in truex,
  // are left for run() to refuse after the value.
  std::string literal(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k, ++i_) {
      if (i_ >= s_.size()) return kEndOfInput;
      if (s_[i_] != word[k]) {
        return invalid(s_[i_], ("in literal " + std::string(word) + " (expecting " +
                                quoteChar(word[k]) + ")").c_str());
      }
    }
    return {};
  }

  std::string_view s_;
  // Offset of the next unread byte; on success each helper leaves it just behind what it consumed.
  size_t i_ = 0;
};

// Matches an object key to a field name: ASCII letters without regard to case, and the four
// non-ASCII letters that fold onto ASCII ones (Kelvin sign, long s, dotted and dotless i).
bool keyMatches(std::string_view key, std::string_view name) {
  // i counts bytes of the key and j letters of the name; they part ways at a folded letter, where
  // the Kelvin sign moves i by 3 but j by 1.
  size_t j = 0;
  for (size_t i = 0; i < key.size(); ++j) {
    if (j >= name.size()) return false;
    unsigned char c = key[i];
    unsigned char want = name[j];
    // The name is lowered as well, since some table entries contain capitals: LASTSEEN has to
    // match lastSeen.
    if (want >= 'A' && want <= 'Z') want = want - 'A' + 'a';
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
      if (c != want) return false;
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
  // The key is used up here; this refuses one that is only the beginning of the name, such as "h"
  // for "hp".
  return j == name.size();
}

// Pass two: reads a document that passed the Checker into records. Null keeps a field as it is
// (lists and maps become empty); a value of the wrong type is an error.
class Reader {
 public:
  // Must be given text that the Checker accepted: later steps index into it and jump over literals
  // without bounds tests.
  explicit Reader(std::string_view s) : s_(s) {}

  // Empty while all is well. The first error stays, and the loops over members and elements stop
  // once it is set.
  std::string error;

  // Moves past white space but not past the byte it returns, so repeated calls give the same
  // answer. Steps that read at the position directly rely on a peek before them.
  char peek() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
    return i_ < s_.size() ? s_[i_] : '\0';
  }

  // True (and consumed) when the next value is null.
  bool null() {
    // In checked text, a value that starts with n can only be null, so one letter decides and four
    // bytes are consumed.
    if (peek() != 'n') return false;
    i_ += 4;
    return true;
  }

  void skip() {
    char c = peek();
    if (c == '"') {
      skipString();
      return;
    }
    if (c != '{' && c != '[') {
      if (c == 't' || c == 'n') {
        i_ += 4;
      } else if (c == 'f') {
        i_ += 5;
      } else {
        number();
      }
      return;
    }
    // Counts brackets of both kinds together, which is enough because the Checker has matched
    // them. Strings are jumped over whole, so the bracket inside ["]"] does not count.
    size_t depth = 0;
    do {
      c = s_[i_];
      if (c == '"') {
        skipString();
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++i_;
    } while (depth > 0);
  }

  void text(std::string& out, const char* type = "string") {
    if (null()) return;
    if (peek() != '"') return mismatch(kindOfNext(), type);
    // Cleared only once a string is sure to follow, because readString appends and a null must
    // leave the old text alone.
    out.clear();
    readString(out);
  }

  void integer(int64_t& out) {
    if (null()) return;
    char c = peek();
    if (c != '-' && !isDigit(c)) return mismatch(kindOfNext(), "int64");
    std::string_view lit = number();
    int64_t v = 0;
    auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    // The whole literal must be used. Parsing 1.5 stops at the point and 1e3 at the e, so both are
    // type errors, as is a number outside the int64 range. The literal is already consumed, hence
    // typeError and not mismatch, which would skip a second value.
    if (r.ec != std::errc() || r.ptr != lit.data() + lit.size()) {
      return typeError("number " + std::string(lit), "int64");
    }
    out = v;
  }

  void real(double& out) {
    if (null()) return;
    char c = peek();
    if (c != '-' && !isDigit(c)) return mismatch(kindOfNext(), "float64");
    std::string_view lit = number();
    double v = 0;
    auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    // from_chars gives the same code for too large and too small and leaves v alone, so strtod
    // decides: 1e-400 becomes 0 and is accepted, while 1e400 becomes infinite and fails the test
    // below.
    if (r.ec == std::errc::result_out_of_range) {
      // Too small reads as zero or a subnormal; too large is an error.
      v = std::strtod(std::string(lit).c_str(), nullptr);
    }
    if (!std::isfinite(v)) return typeError("number " + std::string(lit), "float64");
    out = v;
  }

  void boolean(bool& out) {
    if (null()) return;
    char c = peek();
    if (c == 't') {
      out = true;
      i_ += 4;
    } else if (c == 'f') {
      out = false;
      i_ += 5;
    } else {
      mismatch(kindOfNext(), "bool");
    }
  }

  // Reads an object of a record: `field(index)` reads the value of the field names[index];
  // keys that match no field are skipped.
  template <size_t N, class F>
  void record(const char* structName, const std::string_view (&names)[N], const char* type,
              F&& field) {
    if (null()) return;
    if (peek() != '{') return mismatch(kindOfNext(), type);
    members([&](std::string_view key) {
      for (size_t f = 0; f < N; ++f) {
        if (keyMatches(key, names[f])) {
          // Saved and restored around the field so that, after a nested record, later errors name
          // the outer record again. A bad hp in a unit is reported as Unit.players.units.hp: the
          // innermost record, then the whole path.
          const char* outer = struct_;
          struct_ = structName;
          path_.push_back(names[f]);
          field(f);
          path_.pop_back();
          struct_ = outer;
          return;
        }
      }
      skip();
    });
  }

  // Reads a list over its current elements (kept where the file's element leaves a field out).
  template <class T, class F>
  void list(std::vector<T>& v, const char* type, F&& element) {
    if (null()) {
      v.clear();
      return;
    }
    if (peek() != '[') return mismatch(kindOfNext(), type);
    ++i_;
    size_t k = 0;
    if (peek() == ']') {
      ++i_;
    } else {
      for (;;) {
        // Grows only past the current end, so existing elements are read over in place. This
        // matters when a list's key occurs twice in one object: the second list starts from the
        // elements of the first.
        if (k >= v.size()) v.emplace_back();
        element(v[k]);
        ++k;
        // Leaves without trimming the list.
        if (!error.empty()) return;
        if (peek() == ',') {
          ++i_;
          continue;
        }
        ++i_;  // ']'
        break;
      }
    }
    // Drops elements beyond those in the text: five before and three read leaves three.
    v.resize(k);
  }

  // Reads a map: every value starts from its default; keys already present and not in the file
  // stay.
  template <class M, class F>
  void map(M& m, const char* type, F&& value) {
    if (null()) {
      m.clear();
      return;
    }
    if (peek() != '{') return mismatch(kindOfNext(), type);
    members([&](std::string_view key) {
      // A new value per key means that a repeated key replaces the earlier entry entirely instead
      // of merging with it. A null value still creates an entry, so {"wood":null} in a stock gives
      // wood the amount 0.
      typename M::mapped_type v{};
      value(v);
      m.insert_or_assign(std::string(key), std::move(v));
    });
  }

  // For a document whose root is not an object. No record is open then, so typeError uses its
  // short wording without a field.
  void topLevelMismatch() { mismatch(kindOfNext(), "main.World"); }

 private:
  // Calls onMember(key) with the position at each member's value; stops at the first error.
  template <class F>
  void members(F&& onMember) {
    // onMember must consume exactly one value, or the comma and brace tests after it look at the
    // wrong byte. The view it receives points into a local string that the next key overwrites, so
    // it must be copied if kept.
    ++i_;  // '{'
    if (peek() == '}') {
      ++i_;
      return;
    }
    std::string key;
    for (;;) {
      peek();
      key.clear();
      readString(key);
      peek();
      ++i_;  // ':'
      onMember(std::string_view(key));
      if (!error.empty()) return;
      if (peek() == ',') {
        ++i_;
        continue;
      }
      ++i_;  // '}'
      return;
    }
  }

  // Has no case for null, since callers have ruled it out with null() before they report a
  // mismatch.
  const char* kindOfNext() {
    switch (peek()) {
      case '"': return "string";
      case '{': return "object";
      case '[': return "array";
      case 't': case 'f': return "bool";
      default: return "number";
    }
  }

  // Records the error before skipping, then moves past the unwanted value so that the position
  // stands behind it.
  void mismatch(const char* kind, const char* type) {
    typeError(kind, type);
    skip();
  }

  void typeError(const std::string& value, const char* type) {
    if (!error.empty()) return;
    if (struct_ == nullptr) {
      error = "json: cannot unmarshal " + value + " into Go value of type " + type;
      return;
    }
    std::string field;
    for (std::string_view p : path_) {
      if (!field.empty()) field += '.';
      field += p;
    }
    error = "json: cannot unmarshal " + value + " into Go struct field " + struct_ + "." + field +
            " of type " + type;
  }

  // Takes each byte that may occur in a number without looking at their order, which the Checker
  // has verified.
  std::string_view number() {
    size_t start = i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
        ++i_;
      } else {
        break;
      }
    }
    return s_.substr(start, i_ - start);
  }

  void skipString() {
    ++i_;
    for (;;) {
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      i_ += (c == '\\') ? 2 : 1;
    }
  }

  // The last line assumes A to F, so only hex digits may be passed in.
  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  }

  uint32_t u4(size_t at) const {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v * 16 + uint32_t(hexValue(s_[at + k]));
    return v;
  }

  // Decodes the string at the position (opening quote) into out. Invalid UTF-8 bytes and lone
  // surrogate escapes read as U+FFFD.
  void readString(std::string& out) {
    // Appends to out. Plain bytes are not copied one at a time: run marks where the pending
    // stretch begins, and it is flushed at an escape, a bad byte or the closing quote.
    ++i_;
    const auto* s = reinterpret_cast<const unsigned char*>(s_.data());
    const size_t n = s_.size();
    size_t run = i_;
    for (;;) {
      unsigned char c = s[i_];
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++i_;
        continue;
      }
      if (c >= 0x80) {
        size_t len = validUtf8(s + i_, n - i_);
        if (len != 0) {
          // A valid sequence remains part of the pending stretch and is copied with it later.
          i_ += len;
          continue;
        }
        // Each bad byte gives one replacement of its own and reading resumes right after it: a,
        // FF, b becomes a, U+FFFD, b.
        out.append(s_.data() + run, i_ - run);
        out.append("\xEF\xBF\xBD");
        ++i_;
        run = i_;
        continue;
      }
      out.append(s_.data() + run, i_ - run);
      if (c == '"') {
        ++i_;
        return;
      }
      // A backslash escape (raw control bytes never pass the Checker).
      char e = s_[i_ + 1];
      i_ += 2;
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = u4(i_);
          i_ += 4;
          if (cp >= 0xD800 && cp < 0xE000) {
            bool paired = false;
            // Only a high surrogate followed by a complete second escape can form a pair. The
            // length test comes first so that the six bytes may be looked at.
            if (cp < 0xDC00 && i_ + 6 <= n && s_[i_] == '\\' && s_[i_ + 1] == 'u' &&
                isHex(s_[i_ + 2]) && isHex(s_[i_ + 3]) && isHex(s_[i_ + 4]) &&
                isHex(s_[i_ + 5])) {
              uint32_t low = u4(i_ + 2);
              if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i_ += 6;
                paired = true;
              }
            }
            if (!paired) cp = 0xFFFD;
          }
          appendUtf8(out, cp);
          break;
        }
        default: out.push_back(e); break;  // " \ /
      }
      run = i_;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  // Name of the record being read, used in error texts; null outside of records.
  const char* struct_ = nullptr;
  // Field names from the outermost record inwards. The views point into the constant key tables,
  // so they stay valid for as long as the Reader needs them.
  std::vector<std::string_view> path_;
};

// The position of a name in its table is the index the matching read function switches on.
// Inserting or moving a name therefore means renumbering the cases there, and the last name falls
// to the default branch.
constexpr std::string_view kPointKeys[] = {"x", "z"};
constexpr std::string_view kBuildingKeys[] = {"kind", "x", "z"};
constexpr std::string_view kMessageKeys[] = {"text", "at"};
constexpr std::string_view kEnemyKeys[] = {"x", "z", "hp", "next"};
constexpr std::string_view kOfferKeys[] = {"id", "owner", "give", "amount", "want", "price", "at"};
constexpr std::string_view kUnitKeys[] = {"name", "job",  "next",     "role",  "task",  "hp",
                                          "x",    "z",    "goal",     "work_key", "cargo",
                                          "amount"};
constexpr std::string_view kPlayerKeys[] = {
    "login",     "display",   "password", "admin",    "banned",    "blocked",
    "pvp",       "hp",        "level",    "x",        "z",         "camp",
    "stock",     "buildings", "units",    "messages", "relations", "lastRaid",
    "lastSeen",  "cave",      "enemy",    "next_defense", "last_rest"};
constexpr std::string_view kWorldKeys[] = {"seed",   "multiplayer", "players", "harvested",
                                           "felled", "offers",      "audit"};

void read(Reader& r, Point& p, const char* type = "main.Point") {
  r.record("Point", kPointKeys, type, [&](size_t f) { r.real(f == 0 ? p.X : p.Z); });
}

void read(Reader& r, Building& b) {
  r.record("Building", kBuildingKeys, "main.Building", [&](size_t f) {
    switch (f) {
      case 0: r.text(b.Kind); break;
      case 1: r.real(b.pos.X); break;
      default: r.real(b.pos.Z); break;
    }
  });
}

void read(Reader& r, Message& m) {
  r.record("Message", kMessageKeys, "main.Message", [&](size_t f) {
    if (f == 0) {
      r.text(m.Text);
    } else {
      r.integer(m.At);
    }
  });
}

void read(Reader& r, Enemy& e) {
  r.record("Enemy", kEnemyKeys, "main.Enemy", [&](size_t f) {
    switch (f) {
      case 0: r.real(e.pos.X); break;
      case 1: r.real(e.pos.Z); break;
      case 2: r.integer(e.HP); break;
      default: r.integer(e.Next); break;
    }
  });
}

void read(Reader& r, Offer& o) {
  r.record("Offer", kOfferKeys, "main.Offer", [&](size_t f) {
    switch (f) {
      case 0: r.text(o.ID); break;
      case 1: r.text(o.Owner); break;
      case 2: r.text(o.Give); break;
      case 3: r.integer(o.Amount); break;
      case 4: r.text(o.Want); break;
      case 5: r.integer(o.Price); break;
      default: r.integer(o.At); break;
    }
  });
}

// The order follows kUnitKeys and not the order of members in the text, which may be any. Members
// that are absent keep the value the unit had before.
void read(Reader& r, Unit& u) {
  r.record("Unit", kUnitKeys, "main.Unit", [&](size_t f) {
    switch (f) {
      case 0: r.text(u.Name); break;
      case 1: r.text(u.Job); break;
      case 2: r.integer(u.Next); break;
      case 3: r.text(u.Role); break;
      case 4: r.text(u.Task); break;
      case 5: r.integer(u.HP); break;
      case 6: r.real(u.pos.X); break;
      case 7: r.real(u.pos.Z); break;
      case 8: read(r, u.Goal); break;
      case 9: r.text(u.WorkKey); break;
      case 10: r.text(u.Cargo); break;
      default: r.integer(u.Amount); break;
    }
  });
}

void read(Reader& r, Player& p) {
  r.record("Player", kPlayerKeys, "main.Player", [&](size_t f) {
    switch (f) {
      case 0: r.text(p.Login); break;
      case 1: r.text(p.Display); break;
      case 2: r.text(p.Password); break;
      case 3: r.boolean(p.Admin); break;
      case 4: r.boolean(p.Banned); break;
      case 5: r.boolean(p.Blocked); break;
      case 6: r.boolean(p.PVP); break;
      case 7: r.integer(p.HP); break;
      case 8: r.integer(p.Level); break;
      case 9: r.real(p.pos.X); break;
      case 10: r.real(p.pos.Z); break;
      case 11: read(r, p.Camp); break;
      case 12: r.map(p.Stock, "map[string]int64", [&](int64_t& v) { r.integer(v); }); break;
      case 13:
        r.list(p.Buildings, "[]main.Building", [&](Building& b) { read(r, b); });
        break;
      case 14: r.list(p.Units, "[]main.Unit", [&](Unit& u) { read(r, u); }); break;
      case 15: r.list(p.Messages, "[]main.Message", [&](Message& m) { read(r, m); }); break;
      case 16:
        r.map(p.Relations, "map[string]string", [&](std::string& v) { r.text(v); });
        break;
      case 17: r.integer(p.LastRaid); break;
      case 18: r.integer(p.LastSeen); break;
      case 19: read(r, p.Cave); break;
      case 20:
        // null has to be handled here, because record() would leave an existing enemy in place
        // instead of removing it.
        if (r.null()) {
          p.Enemy.reset();
        } else if (r.peek() == '{') {
          // Creates the enemy only if there is none, so a repeated "enemy" member is read over the
          // first and keeps fields the second leaves out.
          if (!p.Enemy) p.Enemy.emplace();
          read(r, *p.Enemy);
        } else {
          // The enemy is created just to have something to pass in; record() sees that no object
          // follows, sets the error and skips the value.
          read(r, p.Enemy.emplace());  // reports the type error
          p.Enemy.reset();
        }
        break;
      case 21: r.integer(p.NextDefense); break;
      default: r.integer(p.LastRest); break;
    }
  });
}

// Maps are merged into what the world already holds, so a World that is not empty keeps its old
// players, offers and other entries whose keys the text lacks.
void read(Reader& r, World& w) {
  r.record("World", kWorldKeys, "main.World", [&](size_t f) {
    switch (f) {
      case 0: r.integer(w.Seed); break;
      case 1: r.boolean(w.Multiplayer); break;
      case 2: r.map(w.Players, "map[string]main.Player", [&](Player& p) { read(r, p); }); break;
      case 3: r.map(w.Harvested, "map[string]int64", [&](int64_t& v) { r.integer(v); }); break;
      case 4: r.map(w.Felled, "map[string]bool", [&](bool& v) { r.boolean(v); }); break;
      case 5: r.map(w.Offers, "map[string]main.Offer", [&](Offer& o) { read(r, o); }); break;
      default:
        r.list(w.Audit, "[]string", [&](std::string& line) { r.text(line); });
        break;
    }
  });
}

}  // namespace

// Returns an empty text on success. After a syntax error the world is untouched; after a type
// error it holds whatever was read up to that point.
std::string decodeWorld(std::string_view text, World& world) {
  if (std::string e = Checker(text).run(); !e.empty()) return e;
  Reader r(text);
  // A document that is just null counts as success and changes nothing.
  if (r.null()) return {};
  if (r.peek() != '{') {
    r.topLevelMismatch();
    return r.error;
  }
  read(r, world);
  return r.error;
}

}  // namespace orvane
