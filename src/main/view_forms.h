// Other players' entries in a snapshot's "players", "camps" and "actors" lists. A crowd's poll
// writes the same entries for every viewer in sight, so each entry is written once from its
// player's values and reused, as bytes, while those values stay the same. Call under the lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "world/json_writer.h"
#include "world/records.h"

namespace orvane {

// {"hp","login","name","pvp","x","z"}
void writePlayerEntry(JsonWriter& w, const Player& other);
// The entries of `list`, in its order, as elements of the array open in `w`.
void writePlayerEntries(JsonWriter& w, const std::vector<const Player*>& list);
// {"buildings","camp","login","name","relation"}; only the relation depends on the viewer.
void writeCampEntry(JsonWriter& w, const Player& other, std::string_view relation);
// {"id","name","role","task","x","z"} of other's unit at `index`.
void writeActorEntry(JsonWriter& w, const Player& other, size_t index);
// The viewer's own "units" list, each unit as the world file writes it. Its squad moves only
// some of its units between two polls, so each unit's entry is kept with the values it was
// written from and reused while they are the same (every field of the unit's field list, reals
// bit for bit); when only its place differs, the two numbers are rewritten inside it.
void writeOwnUnits(JsonWriter& w, const Player& viewer);

// With the nearby check on (test and sanitizer builds, see nearby_index.h) every reused entry is
// also compared with one written afresh, and a stale one ends the process with
// "view form check: ..." on standard error (the own units' entries as well).

}  // namespace orvane
