#include "world/used_grid.h"

#include <charconv>
#include <limits>

#include "geography/terrain.h"

namespace orvane {

bool UsedGrid::cellOf(std::string_view key, size_t& cell) {
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos || colon > 20 || key.size() - colon - 1 > 20) return false;
  int64_t i = 0, j = 0;
  const char* end = key.data() + key.size();
  auto a = std::from_chars(key.data(), key.data() + colon, i);
  auto b = std::from_chars(key.data() + colon + 1, end, j);
  if (a.ec != std::errc() || a.ptr != key.data() + colon || b.ec != std::errc() || b.ptr != end) {
    return false;
  }
  if (!holds(i, j)) return false;
  // Only the spelling the rules look up: "007:3" is another key than "7:3".
  char canonical[48];
  if (std::string_view(canonical, resourceKeyInto(canonical, i, j)) != key) return false;
  cell = at(i, j);
  return true;
}

void UsedGrid::sync(const World& world) {
  if (felledSize_ == world.Felled.size() && harvestedSize_ == world.Harvested.size()) return;
  felled_.assign(static_cast<size_t>(kUsedCells * kUsedCells), 0);
  // An absent point reads as the least second, which no clock is before.
  harvested_.assign(static_cast<size_t>(kUsedCells * kUsedCells),
                    std::numeric_limits<int64_t>::min());
  size_t cell = 0;
  for (const auto& [key, value] : world.Felled) {
    if (cellOf(key, cell)) felled_[cell] = value ? 1 : 0;
  }
  for (const auto& [key, until] : world.Harvested) {
    if (cellOf(key, cell)) harvested_[cell] = until;
  }
  felledSize_ = world.Felled.size();
  harvestedSize_ = world.Harvested.size();
}

// Files one change into `cells` when it is the only one since the grid matched the map (the map
// has `size` entries, as many as before or one more); else leaves the grid to be filled anew.
template <class T>
void UsedGrid::file(std::vector<T>& cells, size_t& matched, std::string_view key, T value,
                    size_t size) {
  if (matched == SIZE_MAX) return;
  if (size != matched && size != matched + 1) {
    matched = SIZE_MAX;
    return;
  }
  size_t cell = 0;
  if (cellOf(key, cell)) cells[cell] = value;
  matched = size;
}

void UsedGrid::setFelled(std::string_view key, bool value, size_t size) {
  file<uint8_t>(felled_, felledSize_, key, value ? 1 : 0, size);
}

void UsedGrid::setHarvested(std::string_view key, int64_t until, size_t size) {
  file<int64_t>(harvested_, harvestedSize_, key, until, size);
}

}  // namespace orvane
