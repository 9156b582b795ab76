// GET /api/rules: the rule tables and numbers, as the rules themselves read them, for the client
// to draw its buttons and costs from. The same for every player and fixed for the life of the
// process, so it is made once, with its entity tag, and answered from memory.
#include "main/rules_document.h"

#include <nettle/sha2.h>

#include <string>
#include <string_view>

#include "geography/terrain.h"
#include "main/endpoints.h"
#include "world/json_writer.h"
#include "world/random.h"
#include "world/rules.h"
#include "world/world_file.h"

namespace orvane {

namespace {

// Like the other small writers below, it writes a key and then its value, so it must be called
// while an object is open.
void writeCost(JsonWriter& w, std::string_view key, const CostTable& cost) {
  w.key(key);
  writeJson(w, cost);
}

// Keeps the order of the list it is given; an empty list gives an empty array, so the key is
// present either way.
template <class List>
void writeTexts(JsonWriter& w, std::string_view key, const List& list) {
  w.key(key);
  w.beginArray();
  for (const auto& text : list) w.string(text);
  w.endArray();
}

// Unsigned constants are cast by the callers before they get here.
void writeInteger(JsonWriter& w, std::string_view key, int64_t v) {
  w.key(key);
  w.integer(v);
}

// For numbers that may have a fraction: sent through writeInteger they would lose it in the
// conversion to int64_t.
void writeReal(JsonWriter& w, std::string_view key, double v) {
  w.key(key);
  w.real(v);
}

void writeText(JsonWriter& w, std::string_view key, std::string_view v) {
  w.key(key);
  w.string(v);
}

void writeBlueprints(JsonWriter& w) {
  w.key("blueprints");
  w.beginObject();
  for (const auto& [kind, cost] : blueprints()) {
    w.key(kind);
    w.beginObject();
    writeCost(w, "cost", cost);
    CostTable refund;
    // The refund is worked out here from the cost, not read from a table of its own. Each item of
    // the cost gets an entry, even one whose share comes to zero, so both tables list the same
    // items.
    for (const auto& [item, amount] : cost) refund[item] = amount / kRefundDivisor;
    writeCost(w, "refund", refund);
    w.endObject();
  }
  w.endObject();
}

// The fixed keys here, as in the other objects of the document, are written in byte order. The
// entity tag is a hash of the text, so moving a key changes the tag although no rule has changed.
void writeBuildings(JsonWriter& w) {
  w.key("buildings");
  w.beginObject();
  writeReal(w, "campInner", kCampInner);
  writeReal(w, "campOuter", kCampOuter);
  writeInteger(w, "max", static_cast<int64_t>(kMaxBuildings));
  writeReal(w, "reach", kBuildReach);
  writeReal(w, "removeReach", kRemoveReach);
  writeReal(w, "riverGap", kBuildRiverGap);
  writeReal(w, "spacing", kBuildingSpacing);
  w.endObject();
}

// The pauses between single hits go out as reals, the longer waits as integers.
void writeCooldowns(JsonWriter& w) {
  w.key("cooldowns");
  w.beginObject();
  writeInteger(w, "campRaid", kCampRaidPause);
  writeReal(w, "defendHit", kDefendPause);
  writeInteger(w, "firstRaid", kFirstRaidDelay);
  writeReal(w, "gatherHit", kHarvestPause);
  writeInteger(w, "postRaid", kPostRaidPause);
  writeInteger(w, "rest", kRestPause);
  writeReal(w, "strikeHit", kStrikePause);
  w.endObject();
}

// "gives" and "takes" are seen from the player's side: buying takes coins and gives food, selling
// takes wood and gives coins.
void writeFrontier(JsonWriter& w) {
  w.key("frontier");
  w.beginObject();
  w.key("buy");
  w.beginObject();
  writeCost(w, "gives", {{"food", kBuyFood}});
  writeCost(w, "takes", {{"coins", kBuyCoins}});
  w.endObject();
  w.key("raid");
  w.beginObject();
  writeInteger(w, "chanceBase", kRaidChanceBase);
  writeInteger(w, "chancePerLevel", kRaidChancePerLevel);
  writeInteger(w, "chancePerSoldier", kRaidChancePerSoldier);
  writeInteger(w, "chanceTower", kRaidChanceTower);
  writeInteger(w, "lossHealth", kRaidLossHealth);
  writeReal(w, "soldierRange", kRaidSoldierRange);
  writeCost(w, "win", {{"coins", kRaidWinCoins}, {"stone", kRaidWinStone}});
  w.endObject();
  writeReal(w, "reach", kFrontierReach);
  w.key("sell");
  w.beginObject();
  writeCost(w, "gives", {{"coins", kSellCoins}});
  writeCost(w, "takes", {{"wood", kSellWood}});
  w.endObject();
  w.endObject();
}

void writeRecruit(JsonWriter& w) {
  w.key("recruit");
  w.beginObject();
  for (const auto& [role, coins] : recruitCosts()) {
    w.key(role);
    w.beginObject();
    writeText(w, "at", recruitPlace(role));
    // The table's coins are only an input: recruitCost makes the whole cost from the role and the
    // coins, and that result is what the client sees.
    writeCost(w, "cost", recruitCost(role, coins));
    w.endObject();
  }
  w.endObject();
}

// The "at" names are literals here, while numbers and ores come from the rules, so a renamed place
// must be changed here by hand. "eat" has neither a place nor a reach.
void writeServices(JsonWriter& w) {
  w.key("services");
  w.beginObject();
  w.key("alert");
  w.beginObject();
  writeText(w, "at", "tower");
  writeReal(w, "reach", kAlertReach);
  w.endObject();
  w.key("cook");
  w.beginObject();
  writeText(w, "at", "cook");
  writeCost(w, "gives", {{"food", kCookFood}});
  writeReal(w, "reach", kServiceReach);
  writeCost(w, "takes", {{"wood", kCookWood}});
  w.endObject();
  w.key("eat");
  w.beginObject();
  writeInteger(w, "health", kEatHealth);
  writeCost(w, "takes", {{"food", kEatFood}});
  w.endObject();
  // Only the reach stands here; the place and cost of each role are in the top-level "recruit"
  // object.
  w.key("recruit");
  w.beginObject();
  writeReal(w, "reach", kRecruitReach);
  w.endObject();
  w.key("rest");
  w.beginObject();
  writeText(w, "at", "fire");
  writeInteger(w, "health", kRestHealth);
  writeReal(w, "reach", kServiceReach);
  writeCost(w, "takes", {{"food", kRestFood}});
  w.endObject();
  w.key("smelt");
  w.beginObject();
  writeText(w, "at", "forge");
  writeCost(w, "gives", {{"metal", kSmeltMetal}});
  writeTexts(w, "ores", smeltOres());
  writeReal(w, "reach", kServiceReach);
  // "ore" stands for the ore being smelted.
  writeCost(w, "takes", {{"ore", kSmeltOre}, {"wood", kSmeltWood}});
  w.endObject();
  w.endObject();
}

// The writer appends to `out` as it goes, so each begin needs its end and each value its key, in
// exactly this order.
std::string makeBody() {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("beds");
  w.beginObject();
  writeInteger(w, "base", kBedsBase);
  // The highest number of beds is the number of unit names, so a longer name list raises it with
  // no other change here.
  writeInteger(w, "max", static_cast<int64_t>(unitNames().size()));
  writeInteger(w, "perTent", kBedsPerTent);
  w.endObject();
  writeBlueprints(w);
  writeBuildings(w);
  w.key("capacity");
  w.beginObject();
  writeInteger(w, "base", kStoreBase);
  writeInteger(w, "ceiling", kItemCeiling);
  writeInteger(w, "perStore", kStorePerBuilding);
  w.endObject();
  writeInteger(w, "chunk", kChunkSize);
  writeCooldowns(w);
  writeFrontier(w);
  writeInteger(w, "fullHealth", kFullHealth);
  writeTexts(w, "goods", goods());
  // The same constant as "ceiling" under "capacity"; both keys follow it.
  writeInteger(w, "itemCeiling", kItemCeiling);
  w.key("jobResources");
  w.beginObject();
  for (const auto& [job, item] : jobResources()) writeText(w, job, item);
  w.endObject();
  w.key("jobs");
  w.beginObject();
  writeTexts(w, "defender", defenderJobs());
  writeTexts(w, "worker", workerJobs());
  w.endObject();
  w.key("login");
  w.beginObject();
  writeInteger(w, "max", static_cast<int64_t>(kLoginMax));
  writeInteger(w, "min", static_cast<int64_t>(kLoginMin));
  // Built from the same limits as "min" and "max", so the three cannot disagree: limits of 3 and
  // 20 would end the pattern in {3,20}$. The permitted characters are spelled out only here.
  writeText(w, "pattern",
            "^[a-zA-Z0-9_-]{" + std::to_string(kLoginMin) + "," + std::to_string(kLoginMax) + "}$");
  w.endObject();
  w.key("market");
  w.beginObject();
  writeInteger(w, "board", static_cast<int64_t>(kBoardSize));
  writeInteger(w, "max", kOfferMax);
  writeInteger(w, "perPlayer", kOffersPerPlayer);
  w.endObject();
  w.key("movement");
  w.beginObject();
  writeReal(w, "cap", kMoveCap);
  writeReal(w, "refillPerSecond", kMoveRefill);
  writeReal(w, "start", kMoveStart);
  w.endObject();
  w.key("reach");
  w.beginObject();
  writeReal(w, "ally", kAllyReach);
  writeReal(w, "hit", kHitReach);
  w.endObject();
  writeRecruit(w);
  writeServices(w);
  w.key("simulation");
  w.beginObject();
  writeReal(w, "maxStep", kMaxStep);
  writeReal(w, "minStep", kMinStep);
  w.endObject();
  writeInteger(w, "size", static_cast<int64_t>(kWorldSize));
  writeTexts(w, "unitNames", unitNames());
  w.key("upgrade");
  w.beginObject();
  writeText(w, "at", "tent");
  writeCost(w, "costPerLevel", upgradeCostPerLevel());
  writeInteger(w, "maxLevel", kMaxLevel);
  writeReal(w, "reach", kUpgradeReach);
  w.endObject();
  // Being part of the hashed body, a new version string changes the tag even when every rule stays
  // the same, so clients fetch the document again.
  writeText(w, "version", kVersion);
  w.endObject();
  return out;
}

// A strong tag of the body: its SHA-256, cut to 128 bits.
std::string tagOf(std::string_view body) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, body.size(), reinterpret_cast<const uint8_t*>(body.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  // The first 16 of the 32 digest bytes become 32 hex digits. The quotes belong to the tag, and
  // tagListMatches compares them too.
  return "\"" + hexEncode(std::string_view(reinterpret_cast<const char*>(digest), 16)) + "\"";
}

// HTTP optional white space at both ends removed.
std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

const RulesDocument& rulesDocument() {
  // C++ runs this initializer once even when several threads arrive together; the others wait for
  // it. The tag is made after the body because it hashes it.
  static const RulesDocument doc = [] {
    RulesDocument d;
    d.body = makeBody();
    d.tag = tagOf(d.body);
    return d;
  }();
  return doc;
}

// For the list W/"a", "b" and the tag "b", the first item is stripped to "a" and fails, the second
// is trimmed to "b" and matches. An empty list matches nothing.
bool tagListMatches(std::string_view list, std::string_view tag) {
  // If-None-Match compares weakly: W/"x" matches "x".
  const std::string_view opaque = tag.starts_with("W/") ? tag.substr(2) : tag;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = trimOws(list.substr(0, comma));
    // Without a comma the list must be emptied by hand: npos + 1 wraps to 0, and substr(0) would
    // give the same list again without end.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (item == "*") return true;
    // Comes after the trimming, since the prefix is recognised only at the very front of the item.
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == opaque) return true;
  }
  return false;
}

// Uses nothing of the server, only the fixed document and one request header, so it needs no world
// lock.
Response rules(Server&, Call& c) {
  const RulesDocument& doc = rulesDocument();
  Response r;
  if (tagListMatches(c.req.header("If-None-Match"), doc.tag)) {
    r.status = 304;
  } else {
    // This replaces the whole response, so the headers can only be set after it; a 304 gets the
    // same two.
    r = respond(200, doc.body);
  }
  // Stored by browsers and proxies, but asked again each time: a new version of the server may
  // change the rules, and an unchanged document costs only a 304.
  r.set("Cache-Control", "no-cache");
  r.set("ETag", doc.tag);
  return r;
}

}  // namespace orvane
