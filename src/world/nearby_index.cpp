#include "world/nearby_index.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "geography/terrain.h"
#include "world/world_file.h"

namespace orvane {
namespace {

// 16 x 16 cells: a sight of 55 to 65 covers 8 to 10 of them a side, and a crowded camp site a few
// cells only. Finer cells mark fewer players beyond the sight that the query must then read and
// leave out (in a crowd, once its lists are full, a poll reads a few hundred filings fewer than
// with cells twice as wide); finer still cost more in marking than they save. Points beyond the
// ground (or not numbers) go to the border cells: clamping keeps the order of coordinates, so a
// query that reaches past the border still visits them.
constexpr double kCell = 16;
constexpr uint32_t kSide = static_cast<uint32_t>(kWorldSize / kCell) + 2;

uint32_t axisCell(double v) {
  const double c = v / kCell;
  if (!(c >= 0)) return 0;  // also a NaN
  if (c >= kSide - 1) return kSide - 1;
  return static_cast<uint32_t>(c);
}

std::atomic<bool> checking{false};

bool sameFiling(const NearbyIndex::Filing& f, const Player& p) {
  return f.player == &p && sameBits(f.pos, p.pos) && sameBits(f.camp, p.Camp) &&
         sameBits(f.cave, p.Cave) && f.lastSeen == p.LastSeen && f.banned == p.Banned &&
         f.blocked == p.Blocked;
}

}  // namespace

void checkNearby(bool on) { checking.store(on); }
bool checkingNearby() { return checking.load(std::memory_order_relaxed); }

uint32_t NearbyIndex::cellOf(Point p) { return axisCell(p.X) * kSide + axisCell(p.Z); }

void NearbyIndex::drop(Cells& cells, uint32_t cell, uint32_t rank) {
  auto& list = cells[cell];
  auto it = std::find(list.begin(), list.end(), rank);
  if (it == list.end()) return;
  *it = list.back();
  list.pop_back();
}


void NearbyIndex::refile(const Player& p) {
  auto it = filed_.find(&p);
  if (it == filed_.end()) return;
  Filed& f = it->second;
  filings_[f.rank] = filingOf(p);
  const uint32_t position = cellOf(p.pos);
  const uint32_t camp = cellOf(p.Camp);
  if (f.position != position) {
    drop(positions_, f.position, f.rank);
    positions_[position].push_back(f.rank);
    f.position = position;
  }
  if (f.camp != camp) {
    drop(camps_, f.camp, f.rank);
    camps_[camp].push_back(f.rank);
    f.camp = camp;
  }
}

void NearbyIndex::forget(const Player& p) {
  auto it = filed_.find(&p);
  if (it == filed_.end()) return;
  drop(positions_, it->second.position, it->second.rank);
  drop(camps_, it->second.camp, it->second.rank);
  filings_[it->second.rank].player = nullptr;
  spots_[it->second.rank] = {};  // a record made later at the same address starts anew
  filed_.erase(it);
}

void NearbyIndex::rebuild(const PlayerMap& players) {
  if (positions_.empty()) {
    positions_.resize(size_t{kSide} * kSide);
    camps_.resize(size_t{kSide} * kSide);
  }
  for (auto& list : positions_) list.clear();
  for (auto& list : camps_) list.clear();
  filed_.clear();
  filed_.reserve(players.size());
  filings_.clear();
  filings_.reserve(players.size());
  spots_.assign(players.size(), UnitSpots{});
  seen_.assign((players.size() + 63) / 64, 0);
  close_.assign(seen_.size(), 0);
  uint32_t rank = 0;
  loginOrder_ = true;
  const Player* before = nullptr;
  for (const auto& [login, p] : players) {
    if (before && p.Login < before->Login) loginOrder_ = false;
    before = &p;
    const Filed f{cellOf(p.pos), cellOf(p.Camp), rank};
    filed_.emplace(&p, f);
    filings_.push_back(filingOf(p));
    positions_[f.position].push_back(rank);
    camps_[f.camp].push_back(rank);
    ++rank;
  }
  stale_ = false;
}

// Marks in `marks` the rank of every player filed in the cells within `reach` of `at`.
void NearbyIndex::mark(const Cells& cells, Point at, double reach, std::vector<uint64_t>& marks) {
  const uint32_t x0 = axisCell(at.X - reach), x1 = axisCell(at.X + reach);
  const uint32_t z0 = axisCell(at.Z - reach), z1 = axisCell(at.Z + reach);
  for (uint32_t x = x0; x <= x1; ++x) {
    for (uint32_t z = z0; z <= z1; ++z) {
      for (uint32_t rank : cells[x * kSide + z]) marks[rank / 64] |= uint64_t{1} << (rank % 64);
    }
  }
}

bool NearbyIndex::ready(const PlayerMap& players) {
  if (stale_ || filed_.size() != players.size()) rebuild(players);
  return !positions_.empty();
}

void NearbyIndex::near(const PlayerMap& players, Point at, double positionReach,
                       double campReach, std::vector<const Filing*>& out) {
  visitNear(players, at, positionReach, campReach, positionReach, [&](const Filing& f) {
    out.push_back(&f);
    return true;
  });
}

bool NearbyIndex::matches(const PlayerMap& players, std::string& stray) const {
  stray.clear();
  if (stale_) return true;
  uint32_t rank = 0;
  for (const auto& [login, p] : players) {
    auto it = filed_.find(&p);
    // Ranks only grow along the map; a removal leaves a gap.
    if (it == filed_.end() || it->second.rank < rank || it->second.position != cellOf(p.pos) ||
        it->second.camp != cellOf(p.Camp) || !sameFiling(filings_[it->second.rank], p)) {
      stray = login;
      return false;
    }
    rank = it->second.rank + 1;
  }
  return filed_.size() == players.size();
}

}  // namespace orvane
