// Buffers for large answers, kept from one answer to the next. A poll's answer of 60 KB is made
// on the locked thread and freed on an I/O thread once sent; the allocator hands such freed
// buffers back to the system bit by bit, so a new one each poll came partly from fresh pages, a
// fault and a cleared page for every 4 KB. The connection gives the buffer back after sending,
// and the next large answer is copied into it.
#pragma once

#include <cstddef>
#include <string>

namespace orvane::answer_buffers {

// Buffers of at least this many bytes are kept; smaller ones cost the allocator nothing much.
inline constexpr size_t kLeast = size_t{16} << 10;
// Nor are larger ones (a market of thousands of offers): they would stay held for good.
inline constexpr size_t kMost = size_t{256} << 10;
// At most this many wait at once: about the answers of a busy moment's connections.
inline constexpr size_t kKept = 32;

// An empty string with room for `size` bytes: the buffer given back last, or a new one.
std::string take(size_t size);
// Keeps body's buffer for a later take() when it is worth keeping; body is left empty either way.
void giveBack(std::string& body);

// Buffers waiting now (for tests).
size_t waiting();

}  // namespace orvane::answer_buffers
