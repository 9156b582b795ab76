// The harvested and felled points of the surface by cell, so that a poll reads the 19 x 19 cells
// around its viewer from two arrays instead of searching the two maps for each of them.
//
// A surface point's key is "i:j", its cell's column and row. The grid holds the points of the
// cells 0..kUsedCells-1 on both axes whose keys are written that way (as resourceKeyInto writes
// them); a lookup elsewhere, at the world's edge, searches the maps as before. It is kept with
// the maps under the server lock: Server::exhaust files each change. A grid whose counts differ
// from the maps' sizes (after the load, or a test's fixture) fills itself anew at the next sync().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "geography/terrain.h"
#include "world/records.h"

namespace orvane {

// Cells per axis: the world's 2500 units in cells of 5.
constexpr int64_t kUsedCells = 500;
static_assert(kUsedCells * 5 == static_cast<int64_t>(kWorldSize));

class UsedGrid {
 public:
  // Whether the cell (i, j) is in the grid.
  static bool holds(int64_t i, int64_t j) {
    return i >= 0 && j >= 0 && i < kUsedCells && j < kUsedCells;
  }
  // Fills the grid from the maps unless it already matches their sizes.
  void sync(const World& world);
  // What a lookup of (i, j) finds, for a cell the grid holds (after sync).
  bool felled(int64_t i, int64_t j) const { return felled_[at(i, j)] != 0; }
  // The Harvested second, or the least int64 when the point has none.
  int64_t harvestedUntil(int64_t i, int64_t j) const { return harvested_[at(i, j)]; }

  // Files a change made by Server::exhaust: the map's entry for `key` now holds the value, and
  // the map has `size` entries.
  void setFelled(std::string_view key, bool value, size_t size);
  void setHarvested(std::string_view key, int64_t until, size_t size);

 private:
  static size_t at(int64_t i, int64_t j) { return static_cast<size_t>(i * kUsedCells + j); }
  // The cell of a key written as resourceKeyInto writes it, inside the grid.
  static bool cellOf(std::string_view key, size_t& cell);
  template <class T>
  static void file(std::vector<T>& cells, size_t& matched, std::string_view key, T value,
                   size_t size);
  std::vector<uint8_t> felled_;
  std::vector<int64_t> harvested_;
  // The maps' sizes the grid matches; a fresh grid matches nothing.
  size_t felledSize_ = SIZE_MAX;
  size_t harvestedSize_ = SIZE_MAX;
};

}  // namespace orvane
