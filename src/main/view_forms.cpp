#include "main/view_forms.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <type_traits>
#include <vector>

#include "world/nearby_index.h"
#include "world/record_fields.h"
#include "world/world_file.h"

namespace orvane {

namespace {

// One written entry: its bytes, and whether the writer stayed ok (a non-finite real did not).
struct Form {
  std::string json;
  bool ok = true;
  bool written = false;
};

template <class Write>
void fill(Form& f, Write&& write) {
  f.json.clear();
  JsonWriter w(f.json);
  write(w);
  f.ok = w.ok();
  f.written = true;
}

void writePlayerFresh(JsonWriter& w, const Player& o) {
  w.beginObject();
  w.key("hp");
  w.integer(o.HP);
  w.key("login");
  w.string(o.Login);
  w.key("name");
  w.string(o.Display);
  w.key("pvp");
  w.boolean(o.PVP);
  w.key("x");
  w.real(o.pos.X);
  w.key("z");
  w.real(o.pos.Z);
  w.endObject();
}

// The camp entry without its closing relation member and brace.
void writeCampHeadFresh(JsonWriter& w, const Player& o) {
  w.beginObject();
  w.key("buildings");
  w.beginArray();
  for (const Building& b : o.Buildings) writeJson(w, b);
  w.endArray();
  w.key("camp");
  writeJson(w, o.Camp);
  w.key("login");
  w.string(o.Login);
  w.key("name");
  w.string(o.Display);
}

void writeActorFresh(JsonWriter& w, const Player& o, size_t index) {
  const Unit& u = o.Units[index];
  std::string id = o.Login;
  id.push_back(':');
  id.append(std::to_string(index));
  w.beginObject();
  w.key("id");
  w.string(id);
  w.key("name");
  w.string(u.Name);
  w.key("role");
  w.string(u.Role);
  w.key("task");
  w.string(u.Task);
  w.key("x");
  w.real(u.pos.X);
  w.key("z");
  w.real(u.pos.Z);
  w.endObject();
}

template <class Write>
void checkForm(const Player& o, const char* what, const Form& f, Write&& write) {
  if (!checkingNearby()) return;
  Form fresh;
  fill(fresh, write);
  if (fresh.json != f.json || fresh.ok != f.ok) {
    std::fprintf(stderr, "view form check: the %s entry of \"%s\" is stale\n", what,
                 o.Login.c_str());
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace

// What each entry was written from, and the record's change count when it was last found to
// match them (see fits). The login is checked too: an entry names it, and a world file may hold
// a record whose login differs from the key it was loaded under.
struct ViewForms {
  struct PlayerValues {
    std::string login, display;
    int64_t hp = 0;
    bool pvp = false;
    Point pos;
  };
  struct CampValues {
    std::string login, display;
    std::vector<Building> buildings;
    Point camp;
  };
  struct ActorValues {
    uint64_t checkedAt = 0;
    std::string login, name, role, task;
    Point pos;
  };
  // First, beside the bytes: a crowd's poll reads only these two for most entries.
  uint64_t playerCheckedAt = 0;
  Form player;
  PlayerValues playerFrom;
  uint64_t campCheckedAt = 0;
  Form campHead;
  CampValues campFrom;
  std::vector<Form> actors;
  std::vector<ActorValues> actorsFrom;
  // The owner's own units, for its own snapshots, and where each entry's place is written: from
  // xAt (its "x" number) to zEnd (the end of its "z" number).
  struct UnitForm {
    Form form;
    bool placed = false;  // both offsets were found (a written entry whose reals are finite)
    size_t xAt = 0, zEnd = 0;
  };
  std::vector<UnitForm> units;
  std::vector<Unit> unitsFrom;
};

namespace {

ViewForms& formsOf(const Player& o) {
  auto& slot = o.viewForms.forms;
  if (!slot) slot = std::make_shared<ViewForms>();
  return *slot;
}

// Whether `f` may be reused for `o`. A record that has not changed since the entry last matched
// its values still matches them: every change to a field an entry shows is followed by
// changed(), as the saves require. After a change (mostly to other fields) the values are
// compared one by one.
template <class SameValues>
bool fits(const Form& f, uint64_t& checkedAt, const Player& o, SameValues&& sameValues) {
  if (!f.written) return false;
  if (checkedAt != o.changes) {
    if (!sameValues()) return false;
    checkedAt = o.changes;
  }
  return true;
}

// Whether two values are written the same: reals bit for bit (0 and -0 are written apart).
template <class T>
bool sameValue(const T& a, const T& b) {
  return a == b;
}
bool sameValue(const Point& a, const Point& b) { return sameBits(a, b); }

// Whether every field of the record's field list but the one at `skip` holds the same value in
// `a` and `b`: a field added to the list is compared without a change here.
template <class R, class T>
bool sameFieldsBut(const R& a, const R& b, T R::*skip) {
  auto same = [&](const auto& f) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.member)>, T R::*>) {
      if (f.member == skip) return true;
    }
    return sameValue(a.*(f.member), b.*(f.member));
  };
  return std::apply([&](const auto&... f) { return (same(f) && ...); }, Fields<R>::list);
}

// A reused entry must leave the viewer's writer failed just as a fresh one would, so the kept flag
// is replayed after the bytes.
void put(JsonWriter& w, const Form& f) {
  w.raw(f.json);
  if (!f.ok) w.fail();
}

// Asks the memory for what writePlayerEntry will read of `o`, in three steps taken some entries
// apart: 0 the player's fields, 1 its kept entry (reads the pointer step 0 fetched), 2 the
// entry's bytes (reads what step 1 fetched). Changes nothing.
template <int step>
void prefetchPlayerEntry(const Player& o) {
  if constexpr (step == 0) {
    __builtin_prefetch(&o.changes);
    __builtin_prefetch(&o.viewForms);
  } else {
    const ViewForms* v = o.viewForms.forms.get();
    if (!v) return;
    if constexpr (step == 1) {
      __builtin_prefetch(&v->playerCheckedAt);
      __builtin_prefetch(reinterpret_cast<const char*>(&v->player + 1) - 1);
    } else {
      __builtin_prefetch(v->player.json.data());
      __builtin_prefetch(v->player.json.data() + 64);
    }
  }
}

// Every player is a map node of its own, and a crowd's poll writes hundreds of their entries:
// walking the list, each one waits on memory in turn unless the next ones are asked for this
// many steps ahead.
constexpr size_t kAhead = 8;

}  // namespace

void writePlayerEntries(JsonWriter& w, const std::vector<const Player*>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    // The player's own fields first, then its kept entry, then the entry's bytes: each step
    // reads a pointer that the step before brought in.
    if (i + kAhead < list.size()) prefetchPlayerEntry<0>(*list[i + kAhead]);
    if (i + kAhead / 2 < list.size()) prefetchPlayerEntry<1>(*list[i + kAhead / 2]);
    if (i + kAhead / 4 < list.size()) prefetchPlayerEntry<2>(*list[i + kAhead / 4]);
    writePlayerEntry(w, *list[i]);
  }
}

void writePlayerEntry(JsonWriter& w, const Player& o) {
  ViewForms& v = formsOf(o);
  auto& from = v.playerFrom;
  auto write = [&](JsonWriter& out) { writePlayerFresh(out, o); };
  auto same = [&] {
    return from.hp == o.HP && from.pvp == o.PVP && sameBits(from.pos, o.pos) &&
           from.display == o.Display && from.login == o.Login;
  };
  if (!fits(v.player, v.playerCheckedAt, o, same)) {
    fill(v.player, write);
    from = {o.Login, o.Display, o.HP, o.PVP, o.pos};
    v.playerCheckedAt = o.changes;
  } else {
    checkForm(o, "players", v.player, write);
  }
  put(w, v.player);
}

void writeCampEntry(JsonWriter& w, const Player& o, std::string_view relation) {
  ViewForms& v = formsOf(o);
  auto& from = v.campFrom;
  auto write = [&](JsonWriter& out) { writeCampHeadFresh(out, o); };
  auto same = [&] {
    return sameBits(from.camp, o.Camp) && from.display == o.Display && from.login == o.Login &&
           sameBuildings(from.buildings, o.Buildings);
  };
  if (!fits(v.campHead, v.campCheckedAt, o, same)) {
    fill(v.campHead, write);
    from = {o.Login, o.Display, o.Buildings, o.Camp};
    v.campCheckedAt = o.changes;
  } else {
    checkForm(o, "camps", v.campHead, write);
  }
  // The head leaves the object open for the viewer's relation.
  thread_local std::string tail;
  tail.assign(",\"relation\":");
  appendJsonString(tail, relation);
  tail.push_back('}');
  w.raw(v.campHead.json, tail);
  if (!v.campHead.ok) w.fail();
}

void writeActorEntry(JsonWriter& w, const Player& o, size_t index) {
  ViewForms& v = formsOf(o);
  if (v.actors.size() < o.Units.size()) {
    v.actors.resize(o.Units.size());
    v.actorsFrom.resize(o.Units.size());
  }
  const Unit& u = o.Units[index];
  Form& f = v.actors[index];
  auto& from = v.actorsFrom[index];
  auto write = [&](JsonWriter& out) { writeActorFresh(out, o, index); };
  auto same = [&] {
    return sameBits(from.pos, u.pos) && from.task == u.Task && from.name == u.Name &&
           from.role == u.Role && from.login == o.Login;
  };
  if (!fits(f, from.checkedAt, o, same)) {
    fill(f, write);
    from = {o.changes, o.Login, u.Name, u.Role, u.Task, u.pos};
  } else {
    checkForm(o, "actors", f, write);
  }
  put(w, f);
}

namespace {

// Finds where a unit's entry, as writeJson(Unit) writes it, holds its place: the first ,"x": is
// the unit's own (the name, job, role and task before it are strings, in which a quote is
// always escaped; the goal's "x" comes later), and its ,"z": follows the number at once.
void placeUnitForm(ViewForms::UnitForm& f) {
  const std::string& j = f.form.json;
  f.placed = false;
  if (!f.form.ok) return;
  const size_t x = j.find(",\"x\":");
  if (x == std::string::npos) return;
  const size_t xEnd = j.find(',', x + 5);
  if (xEnd == std::string::npos || j.compare(xEnd, 5, ",\"z\":") != 0) return;
  const size_t zEnd = j.find(',', xEnd + 5);
  if (zEnd == std::string::npos) return;
  f.xAt = x + 5;
  f.zEnd = zEnd;
  f.placed = true;
}

// Writes a new place into the kept entry: a squad's step moves most of its units and changes
// nothing else of them, and two numbers cost far less than the whole entry (its other two
// reals, six strings and three integers). False, and the entry as it was, when a coordinate is
// not finite (the whole entry is then written, which also marks the answer unusable).
bool movePlace(ViewForms::UnitForm& f, Point pos) {
  thread_local std::string moved;
  const std::string& j = f.form.json;
  moved.assign(j, 0, f.xAt);
  if (!appendJsonReal(moved, pos.X)) return false;
  moved.append(",\"z\":");
  if (!appendJsonReal(moved, pos.Z)) return false;
  const size_t zEnd = moved.size();
  moved.append(j, f.zEnd, std::string::npos);
  f.form.json.swap(moved);
  f.zEnd = zEnd;
  return true;
}

}  // namespace

void writeOwnUnits(JsonWriter& w, const Player& viewer) {
  ViewForms& v = formsOf(viewer);
  const size_t count = viewer.Units.size();
  if (v.units.size() != count) {
    // A unit joined or left: entries are kept by place in the list, so a shorter list keeps the
    // first ones and a longer one writes the new places.
    v.units.resize(count);
    v.unitsFrom.resize(count);
  }
  w.beginArray();
  for (size_t i = 0; i < count; ++i) {
    const Unit& u = viewer.Units[i];
    ViewForms::UnitForm& f = v.units[i];
    Unit& from = v.unitsFrom[i];
    auto write = [&](JsonWriter& out) { writeJson(out, u); };
    const bool restSame = f.form.written && sameFieldsBut(from, u, &Unit::pos);
    if (restSame && sameBits(from.pos, u.pos)) {
      checkForm(viewer, "units", f.form, write);
    } else if (restSame && f.placed && movePlace(f, u.pos)) {
      from.pos = u.pos;
      checkForm(viewer, "units", f.form, write);
    } else {
      fill(f.form, write);
      placeUnitForm(f);
      from = u;
    }
    put(w, f.form);
  }
  w.endArray();
}

}  // namespace orvane
