// GET /api/rules: the document lists every entry of the rule tables, the rules themselves obey
// the numbers it states, and it is answered with a strong tag and 304 on a match.
#include "main/rules_document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "../actions/action_fixture.h"
#include "main/endpoints.h"
#include "world/rules.h"

namespace orvane::testing {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// The document is parsed once, on first use, and lives until the program ends, so tests and
// fixtures may keep references into it.
const json& doc() {
  static const json d = json::parse(rulesDocument().body);
  return d;
}

// Starting from an object makes an empty cost compare as {} and not as null. Comparing whole
// objects also catches an item that the document lists but the table does not.
json costJson(const CostTable& cost) {
  json out = json::object();
  for (const auto& [item, amount] : cost) out[item] = amount;
  return out;
}

TEST(RulesDocument, ListsEveryEntryOfTheTables) {
  const json& d = doc();
  // The sizes are compared first: with equal counts and every table entry found below, the
  // document can hold no extra ones.
  ASSERT_EQ(d["blueprints"].size(), blueprints().size());
  for (const auto& [kind, cost] : blueprints()) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(d["blueprints"][kind]["cost"], costJson(cost));
  }
  ASSERT_EQ(d["recruit"].size(), recruitCosts().size());
  for (const auto& [role, coins] : recruitCosts()) {
    SCOPED_TRACE(role);
    EXPECT_EQ(d["recruit"][role]["cost"]["coins"], coins);
    // The coins alone were checked above; this compares the full price, with whatever recruitCost
    // adds for the role.
    EXPECT_EQ(d["recruit"][role]["cost"], costJson(recruitCost(role, coins)));
    EXPECT_TRUE(blueprints().contains(d["recruit"][role]["at"].get<std::string>()));
  }
  EXPECT_EQ(d["goods"], json(std::vector<std::string>(goods().begin(), goods().end())));
  ASSERT_EQ(d["jobResources"].size(), jobResources().size());
  for (const auto& [job, item] : jobResources()) EXPECT_EQ(d["jobResources"][job], item) << job;
  EXPECT_EQ(d["unitNames"], json(unitNames()));
  // The limit on beds follows the list of unit names, so adding a name must raise the number in
  // the document too.
  EXPECT_EQ(d["beds"]["max"], unitNames().size());
  EXPECT_EQ(d["jobs"]["worker"], json(workerJobs()));
  EXPECT_EQ(d["jobs"]["defender"], json(defenderJobs()));
  EXPECT_EQ(d["services"]["smelt"]["ores"], json(smeltOres()));
  EXPECT_EQ(d["upgrade"]["costPerLevel"], costJson(upgradeCostPerLevel()));
  // Every building a service or the upgrade names is a building that exists.
  for (const char* service : {"alert", "cook", "rest", "smelt"}) {
    EXPECT_TRUE(blueprints().contains(d["services"][service]["at"].get<std::string>())) << service;
  }
  EXPECT_TRUE(blueprints().contains(d["upgrade"]["at"].get<std::string>()));
  EXPECT_EQ(d["version"], kVersion);
}

TEST(RulesDocument, TheLoginPatternIsTheLoginRule) {
  const std::regex pattern(doc()["login"]["pattern"].get<std::string>());
  const std::string logins[] = {
      "ab",  "abc", "a-b_C9", "-ab", std::string(24, 'x'), std::string(25, 'x'),
      "a.b", "a b", "Ёжик"};
  // No expected answer is written down: the pattern and loginValid only have to agree. The samples
  // sit around the limits, with two and three characters, then 24 and 25, and include a dot, a
  // blank and letters outside ASCII.
  for (const std::string& login : logins) {
    EXPECT_EQ(std::regex_match(login, pattern), loginValid(login)) << login;
  }
}

// Keys are written sorted at every level, like every other answer.
void expectSorted(const ordered& v, const std::string& where) {
  // The value is an ordered_json because plain json sorts its keys while parsing and would hide a
  // wrong order.
  if (v.is_array()) {
    for (const auto& item : v) expectSorted(item, where + "[]");
  }
  if (!v.is_object()) return;
  std::string previous;
  for (const auto& [k, item] : v.items()) {
    // Keys are compared as strings, byte by byte. Starting from the empty string lets any
    // non-empty first key pass.
    EXPECT_LT(previous, k) << where;
    previous = k;
    expectSorted(item, where + "." + k);
  }
}

TEST(RulesDocument, KeysAreSorted) { expectSorted(ordered::parse(rulesDocument().body), "$"); }

// The rules obey the document: what it says is enough is accepted, one less is refused.
class RulesObeyTheDocument : public ::testing::Test {
 protected:
  // The order of these members matters: p is created from w and camp, so both must be initialised
  // before it.
  ActionWorld w;
  Point camp = dryCamp(kSeed);
  Player& p = w.addPlayer("mira", camp);
  const json& d = doc();

  // Gives the player exactly the cost, with one chosen item short by less. For a cost of wood 4
  // and stone 2, setStock(cost, 1, "wood") leaves wood 3 and stone 2. The stock is cleared first,
  // so nothing from an earlier step can pay.
  void setStock(const json& cost, int64_t less = 0, const std::string& lessOf = "") {
    p.Stock.clear();
    for (const auto& [item, amount] : cost.items()) {
      p.Stock[item] = amount.get<int64_t>() - (item == lessOf ? less : 0);
    }
  }
};

TEST_F(RulesObeyTheDocument, BuildingCostsAndRefunds) {
  const Point spot = offset(camp, 4, 3);
  for (const auto& [building, entry] : d["blueprints"].items()) {
    SCOPED_TRACE(building);
    Action build = at("build", spot);
    build.Item = building;
    // Each item in turn is the one that is short, so a rule that forgot to check one of them would
    // be caught.
    for (const auto& [item, amount] : entry["cost"].items()) {
      setStock(entry["cost"], 1, item);
      EXPECT_EQ(w.actChecked(p, build).error, "Не хватает ресурсов") << item;
    }
    setStock(entry["cost"]);
    ASSERT_EQ(w.actChecked(p, build).error, "");
    for (const auto& [item, amount] : entry["cost"].items()) EXPECT_EQ(p.Stock[item], 0);
    Action remove = kind("remove");
    // The new building is the last in the list. Removing it also frees the spot, which the next
    // building of the loop uses again.
    remove.Index = static_cast<int64_t>(p.Buildings.size()) - 1;
    p.Units.resize(2);
    ASSERT_EQ(w.actChecked(p, remove).error, "");
    // Payment left these items at zero, so what the stock holds now is the refund alone.
    for (const auto& [item, amount] : entry["refund"].items()) EXPECT_EQ(p.Stock[item], amount);
  }
}

TEST_F(RulesObeyTheDocument, StoreCapacityAndBeds) {
  const json& c = d["capacity"];
  p.Buildings.clear();
  // The store is added after the check, so each round sees exactly as many stores as its counter
  // says, from none to three.
  for (int stores = 0; stores < 4; ++stores) {
    EXPECT_EQ(capacity(p), c["base"].get<int64_t>() + stores * c["perStore"].get<int64_t>());
    p.Buildings.push_back({"store", offset(camp, 3.0 * stores, 5)});
  }
  // A squad as large as the beds cannot grow; one unit fewer can.
  const json& beds = d["beds"];
  p.Buildings = {{"tent", offset(camp, 3, 0)}};
  p.pos = offset(camp, 3, 1);
  p.Stock = {{"food", 99}, {"coins", 99}};
  // One tent is left, so the beds are the base plus one tent's share. The squad is filled to one
  // below that: the first recruit takes the last bed and the second is refused. Plenty of food and
  // coins keeps the price from being the reason.
  const size_t bedCount = beds["base"].get<size_t>() + beds["perTent"].get<size_t>();
  while (p.Units.size() < bedCount - 1) p.Units.push_back(p.Units[0]);
  Action recruit = kind("recruit");
  recruit.Item = "worker";
  ASSERT_EQ(w.actChecked(p, recruit).error, "");
  EXPECT_EQ(w.actChecked(p, recruit).error, "Для нового бойца нужна свободная койка в палатке");
}

TEST_F(RulesObeyTheDocument, RecruitCostsAndPlaces) {
  for (const auto& [role, entry] : d["recruit"].items()) {
    SCOPED_TRACE(role);
    const double reach = d["services"]["recruit"]["reach"];
    p.Buildings = {{entry["at"], offset(camp, 3, 0)}, {"tent", offset(camp, -3, 0)}};
    p.Units.resize(2);
    // The building stands at 3 on the same axis, so the distance is exactly the stated reach,
    // which must still be accepted. The second tent and the squad cut to two leave a bed free for
    // every role.
    p.pos = offset(camp, 3 + reach, 0);
    Action recruit = kind("recruit");
    recruit.Item = role;
    for (const auto& [item, amount] : entry["cost"].items()) {
      setStock(entry["cost"], 1, item);
      EXPECT_EQ(w.actChecked(p, recruit).error, "Не хватает припасов для найма") << item;
    }
    setStock(entry["cost"]);
    EXPECT_EQ(w.actChecked(p, recruit).error, "");
  }
}

TEST_F(RulesObeyTheDocument, UpgradeCostsByLevel) {
  const json& up = d["upgrade"];
  p.Buildings.push_back({up["at"], offset(camp, 3, 0)});
  // The price grows with the current level: an item listed at 4 per level costs 12 when going from
  // level 3 to 4. Each round needs the upgrade of the round before, hence the ASSERT on success.
  for (int64_t level = 1; level < up["maxLevel"].get<int64_t>(); ++level) {
    SCOPED_TRACE(level);
    json cost = json::object();
    for (const auto& [item, amount] : up["costPerLevel"].items())
      cost[item] = level * amount.get<int64_t>();
    for (const auto& [item, amount] : cost.items()) {
      setStock(cost, 1, item);
      EXPECT_EQ(w.actChecked(p, kind("upgrade")).error, "Не хватает ресурсов") << item;
    }
    setStock(cost);
    ASSERT_EQ(w.actChecked(p, kind("upgrade")).error, "");
    EXPECT_EQ(p.Level, level + 1);
  }
  // The stock was set for the level before and would not cover another step, yet the error names
  // the level, so that limit is tested before the price.
  EXPECT_EQ(w.actChecked(p, kind("upgrade")).error, "Достигнут максимальный уровень");
}

TEST_F(RulesObeyTheDocument, ServicesTakeAndGiveWhatTheDocumentSays) {
  const json& cook = d["services"]["cook"];
  p.Buildings.push_back({cook["at"], offset(camp, 3, 3)});
  p.pos = offset(camp, 3, 3 + cook["reach"].get<double>());
  const int64_t room = capacity(p);
  const int64_t gives = cook["gives"]["food"];
  // The meal would end one above the capacity and must be refused. With room for 100 and a gain of
  // 3, starting from 98 fails, while 97 ends at exactly 100.
  p.Stock = {{"wood", cook["takes"]["wood"]}, {"food", room - gives + 1}};
  EXPECT_NE(w.actChecked(p, kind("cook")).error, "");
  p.Stock["food"] = room - gives;
  ASSERT_EQ(w.actChecked(p, kind("cook")).error, "");
  EXPECT_EQ(p.Stock["food"], room);
  EXPECT_EQ(p.Stock["wood"], 0);

  const json& rest = d["services"]["rest"];
  // Straight above the fire, so the distance is the full reach.
  p.pos = offset(camp, 2, rest["reach"].get<double>());  // the starting fire is at camp + (2, 0)
  p.HP = 10;
  p.Stock = {{"food", rest["takes"]["food"]}};
  ASSERT_EQ(w.actChecked(p, kind("rest")).error, "");
  EXPECT_EQ(p.HP, 10 + rest["health"].get<int64_t>());
  p.Stock["food"] = 5;
  // One second before the cooldown ends the rest is still refused, and at the exact end it is
  // accepted. Food was refilled first so that hunger is not what refuses it.
  w.now += d["cooldowns"]["rest"].get<int64_t>() - 1;
  EXPECT_NE(w.actChecked(p, kind("rest")).error, "");
  w.now += 1;
  EXPECT_EQ(w.actChecked(p, kind("rest")).error, "");
}

class RulesRoute : public ::testing::Test {
 protected:
  Server s;
  // A null pointer sends no header at all, which is a different case from the empty header in the
  // table below. The endpoint is called directly, without the router.
  Response get(const char* ifNoneMatch = nullptr) {
    Request req;
    req.method = "GET";
    req.target = req.path = "/api/rules";
    if (ifNoneMatch) req.headers.emplace_back("If-None-Match", ifNoneMatch);
    return call(s, rules, req);
  }
};

TEST_F(RulesRoute, CachedWithAStrongTag) {
  Response r = get();
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, rulesDocument().body + "\n");
  EXPECT_EQ(r.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.get("Cache-Control"), "no-cache");
  const std::string tag(r.get("ETag"));
  // A strong tag is the quoted value alone, with no W/ in front.
  EXPECT_TRUE(std::regex_match(tag, std::regex("\"[0-9a-f]{32}\""))) << tag;
  // The table keeps pointers into these strings and into tag, so they must outlive the loop.
  const std::string weak = "W/" + tag, list = "\"other\", " + tag;
  struct {
    const char* label;
    const char* header;
    int status;
  } cases[] = {
      {"the tag", tag.c_str(), 304},     {"the tag, weak", weak.c_str(), 304},
      {"in a list", list.c_str(), 304},  {"any", "*", 304},
      {"another tag", "\"other\"", 200}, {"empty", "", 200},
  };
  for (const auto& c : cases) {
    Response answer = get(c.header);
    EXPECT_EQ(answer.status, c.status) << c.label;
    // Tag and cache rule are sent with 304 as well as 200, so a client can go on using its stored
    // copy.
    EXPECT_EQ(answer.get("ETag"), tag) << c.label;
    EXPECT_EQ(answer.get("Cache-Control"), "no-cache") << c.label;
    if (c.status == 304) EXPECT_EQ(answer.body, "") << c.label;
  }
}

}  // namespace
}  // namespace orvane::testing
