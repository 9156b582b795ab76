// Content types of static files: by extension, else guessed from the first bytes.
#include <string>
#include <string_view>
#include <utility>

#include "main/static_files.h"
#include "world/text.h"

namespace orvane {

namespace {

// The white space a content sniffer skips before markup: HTTP's, plus form feed.
bool isSniffSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

// Returns an empty view when the name has no extension or one that is not in the table.
std::string_view typeByExtension(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".apk", "application/vnd.android.package-archive"},
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  size_t dot = name.rfind('.');
  // A slash after the last dot means the dot belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  // The table is in lower case, so "LOGO.PNG" matches through this lowered copy.
  for (auto& c : ext) c = asciiLower(c);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return {};
}

// Tests run from the most specific to the least: fixed signatures, WebP, HTML tags, XML, then text
// against binary. The first match wins.
std::string_view sniffType(std::string_view head) {
  struct Sig {
    std::string_view prefix, type;
  };
  // Signatures that contain a NUL before their end need an explicit length. Built from a plain
  // literal, the ones starting with NUL would be empty prefixes and match every file.
  static const Sig kExact[] = {
      {"\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFE", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"BM", "image/bmp"},
      {std::string_view("\0\0\1\0", 4), "image/x-icon"},
      {std::string_view("\0\0\2\0", 4), "image/x-icon"},
      {"ID3", "audio/mpeg"},
      {std::string_view("OggS\0", 5), "application/ogg"},
      {std::string_view("MThd\0\0\0\6", 8), "audio/midi"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"OTTO", "font/otf"},
      {std::string_view("\0\1\0\0", 4), "font/ttf"},
      {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00", "application/x-rar-compressed"},
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"PK\x03\x04", "application/zip"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {std::string_view("\0asm", 4), "application/wasm"},
  };
  for (const auto& sig : kExact) {
    if (head.starts_with(sig.prefix)) return sig.type;
  }
  // Bytes 4 to 7 hold the RIFF size and vary, so they are not compared. The length test comes
  // first because substr throws when its start lies past the end.
  if (head.size() >= 14 && head.starts_with("RIFF") && head.substr(8, 6) == "WEBPVP") return "image/webp";

  // Only the markup tests skip leading white space; the signatures above must start at byte 0.
  std::string_view body = head;
  while (!body.empty() && isSniffSpace(body[0])) body.remove_prefix(1);
  static const std::string_view kHtmlTags[] = {"<!doctype html", "<html", "<head", "<script", "<iframe",
                                               "<h1", "<div", "<font", "<table", "<a", "<style",
                                               "<title", "<b", "<body", "<br", "<p", "<!--"};
  for (std::string_view tag : kHtmlTags) {
    // The tag must be followed by at least one more byte, which is read below as its terminator.
    if (body.size() <= tag.size()) continue;
    bool same = true;
    for (size_t i = 0; i < tag.size() && same; ++i) same = asciiLower(body[i]) == tag[i];
    char after = body[tag.size()];
    // The terminator keeps short tags from matching longer ones: for "<body>" the entry "<b" sees
    // an "o" and fails, and the later "<body" entry matches. A head that ends right after the tag
    // is not taken as HTML.
    if (same && (after == ' ' || after == '>')) return "text/html; charset=utf-8";
  }
  if (body.starts_with("<?xml")) return "text/xml; charset=utf-8";

  // Control bytes other than tab, line feed, form feed, carriage return and escape (0x1B) mark the
  // data as binary. The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, do
  // not turn negative and pass for control bytes.
  for (unsigned char c : head) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  // An empty head also ends here, as plain text.
  return "text/plain; charset=utf-8";
}

}  // namespace orvane
