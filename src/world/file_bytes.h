// A file's bytes handed to a file writer: one string, or pieces written one after another, so
// that a large file made of kept parts (the world's saved player records) goes to the disk with
// one writev instead of first being copied into one string.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orvane {

class FileBytes {
 public:
  // The whole file in one piece. The bytes must outlive this.
  FileBytes(std::string_view whole) : one_(whole), pieces_(&one_, 1) {}
  FileBytes(const std::string& whole) : FileBytes(std::string_view(whole)) {}
  FileBytes(const char* whole) : FileBytes(std::string_view(whole)) {}
  // The file as the concatenation of `pieces` (which, and whose bytes, must outlive this).
  explicit FileBytes(std::span<const std::string_view> pieces) : pieces_(pieces) {}
  // A one-piece FileBytes points into itself.
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  std::span<const std::string_view> pieces() const { return pieces_; }
  size_t size() const {
    size_t n = 0;
    for (std::string_view p : pieces_) n += p.size();
    return n;
  }
  // The bytes in one string (for tests and small files).
  std::string joined() const {
    std::string out;
    out.reserve(size());
    for (std::string_view p : pieces_) out += p;
    return out;
  }

 private:
  std::string_view one_;
  std::span<const std::string_view> pieces_;
};

}  // namespace orvane
