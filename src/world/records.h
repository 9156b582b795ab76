// The records of the game world. They are plain data: every rule that changes them is a free
// function elsewhere, called with the server lock held (see server.h).
//
// Field names follow the world file: persisted fields are UpperCamel and are written to
// world.json in the order they are declared here, by the field lists of record_fields.h (which
// hold the exact JSON keys; a new persisted field needs its line there); memory-only fields are
// lowerCamel, come after the persisted ones, and never reach the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geography/terrain.h"  // Point

namespace orvane {

// Wall-clock instants with nanosecond precision (movement and simulation clocks) and steady
// instants (hit cool-downs). The default-constructed value is the "zero instant": never.
using WallClock = std::chrono::system_clock;
using Time = WallClock::time_point;
using Steady = std::chrono::steady_clock::time_point;

// Whole Unix seconds of an instant, rounded down.
int64_t unixSeconds(Time t);
// Seconds from `from` to `to` as a real with nanosecond resolution.
double secondsBetween(Time from, Time to);

// Item kind -> amount; a missing item counts 0. Keys sorted in byte order.
using StockTable = std::map<std::string, int64_t, std::less<>>;

struct Building {
  std::string Kind;  // "kind": a key of blueprints
  Point pos;         // "x", "z" (embedded)
};

struct Message {
  std::string Text;  // "text"
  int64_t At = 0;    // "at": Unix seconds
};

struct Enemy {
  Point pos;         // "x", "z" (embedded)
  int64_t HP = 0;    // "hp"
  int64_t Next = 0;  // "next": Unix second of its next possible strike
};

struct Offer {
  std::string ID;     // "id"
  std::string Owner;  // "owner"
  std::string Give;   // "give"
  int64_t Amount = 0; // "amount"
  std::string Want;   // "want"
  int64_t Price = 0;  // "price"
  int64_t At = 0;     // "at"
};

struct Unit {
  std::string Name;     // "name"
  std::string Job;      // "job"
  int64_t Next = 0;     // "next"
  std::string Role;     // "role"
  std::string Task;     // "task"
  int64_t HP = 0;       // "hp"
  Point pos;            // "x", "z" (embedded)
  Point Goal;           // "goal" (nested object)
  std::string WorkKey;  // "work_key"
  std::string Cargo;    // "cargo"
  int64_t Amount = 0;   // "amount"
};

// A player's own parts of other players' snapshots (main/view_forms.cpp).
struct ViewForms;

// Holds them for one record. They are written from the record's values and checked before each
// reuse (its change count first, then the values themselves), so nothing needs to drop them on a
// change; a copy of the record starts without them rather than share them.
class ViewFormsSlot {
 public:
  ViewFormsSlot() = default;
  ViewFormsSlot(const ViewFormsSlot&) noexcept {}
  ViewFormsSlot& operator=(const ViewFormsSlot&) noexcept {
    forms.reset();
    return *this;
  }
  ViewFormsSlot(ViewFormsSlot&&) noexcept = default;
  ViewFormsSlot& operator=(ViewFormsSlot&&) noexcept = default;
  ~ViewFormsSlot() = default;

  std::shared_ptr<ViewForms> forms;
};

struct Player {
  std::string Login;     // "login": lower case, also the key in World::Players
  std::string Display;   // "display"
  std::string Password;  // "password": stored hash text "saltHex:keyHex"
  bool Admin = false;    // "admin"
  bool Banned = false;   // "banned"
  bool Blocked = false;  // "blocked"
  bool PVP = false;      // "pvp"
  int64_t HP = 0;        // "hp"
  int64_t Level = 0;     // "level"
  Point pos;             // "x", "z" (embedded)
  Point Camp;            // "camp"
  StockTable Stock;      // "stock"
  std::vector<Building> Buildings;                            // "buildings"
  std::vector<Unit> Units;                                    // "units"
  std::vector<Message> Messages;                              // "messages"
  std::map<std::string, std::string, std::less<>> Relations;  // "relations"
  int64_t LastRaid = 0;                                       // "lastRaid"
  int64_t LastSeen = 0;                                       // "lastSeen"
  Point Cave;                                                 // "cave": (0,0) = surface
  std::optional<orvane::Enemy> Enemy;                         // "enemy": omitted when absent
  int64_t NextDefense = 0;                                    // "next_defense"
  int64_t LastRest = 0;                                       // "last_rest"

  // Memory only: zero after every load.
  Time lastBrain{};
  Steady lastHarvest{};
  std::string hitKey;
  int64_t hits = 0;
  Time lastMove{};
  Steady lastHit{};
  double moveCredit = 0;
  // This record as the world file holds it, from the last save that encoded it; shared with the
  // save writer, which reuses it until the record changes. Every change to a stored field but
  // LastSeen must be followed by changed() (under the lock), or the next save writes the old
  // bytes. LastSeen moves on every poll, mostly alone: a save finds the "lastSeen" number at
  // seenAt (seenLength bytes, the value seenInForm) and writes the current one in its place.
  std::shared_ptr<const std::string> fileForm;
  size_t seenAt = 0;
  size_t seenLength = 0;
  int64_t seenInForm = 0;
  void changed() {
    fileForm.reset();
    ++changes;
  }
  // How many times changed() was called on this record since it was made or loaded. Other
  // players' snapshots reuse the entries they wrote from this record while it stays the same.
  uint64_t changes = 0;
  // Used and refreshed only under the lock, by snapshots, which see other players as const.
  mutable ViewFormsSlot viewForms;
  // The "buildings" list as JSON and the list it was written from. Saves and the owner's own
  // snapshots write the list again and again while it seldom changes: a writer that finds it
  // unchanged (kinds equal, coordinates bit for bit) reuses the bytes. Touched under the lock, or
  // by the one save helper thread that was handed this player.
  struct BuildingsForm {
    std::vector<Building> of;
    std::string json;
    bool valid = false;
  };
  mutable BuildingsForm buildingsForm;
};

using PlayerMap = std::map<std::string, Player, std::less<>>;

struct World {
  int64_t Seed = 0;                                          // "seed"
  bool Multiplayer = true;                                   // "multiplayer"
  PlayerMap Players;                                         // "players"
  std::map<std::string, int64_t, std::less<>> Harvested;     // "harvested"
  std::map<std::string, bool, std::less<>> Felled;           // "felled"
  std::map<std::string, Offer, std::less<>> Offers;          // "offers"
  std::vector<std::string> Audit;                            // "audit"
};

// Request bodies. Keys are the lower-cased field names, matched without regard to case;
// any other key makes the request malformed (see decode in api.h).
struct stateInput {
  bool Move = false;  // "move"
  Point pos;          // "x", "z"
};

struct Action {
  std::string Kind, Item, Other, Job, ID;  // "kind", "item", "other", "job", "id"
  int64_t Index = 0, Amount = 0, Price = 0;  // "index", "amount", "price"
  bool Enabled = false;                      // "enabled"
  Point pos;                                 // "x", "z"
};

struct AdminInput {
  std::string Kind, Login, Item;  // "kind", "login", "item"
  int64_t Amount = 0;             // "amount"
  bool Enabled = false;           // "enabled"
  std::string Text, Password;     // "text", "password"
};

struct Credentials {
  std::string Login, Password;  // "login", "password"
};

}  // namespace orvane
