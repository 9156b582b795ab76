// The one table of player action kinds and the dispatcher that reads it.
#include <array>
#include <string_view>

#include "actions/actions.h"

namespace orvane {

namespace {

using Rule = Outcome (*)(Server&, Player&, int64_t, const ActionInput&);
struct ActionKind {
  std::string_view kind;
  Rule rule;
};

// Every kind a player may send, one row each, tried in this order and matched exactly
// (case-sensitive). The rules from "cave" to "gather" live in the expedition library.
constexpr std::array<ActionKind, 20> kActionKinds{{
    {"cave", caveAction},
    {"recruit", recruitAction},
    {"rest", restAction},
    {"cook", cookAction},
    {"smelt", smeltAction},
    {"alert", alertAction},
    {"defend", defendAction},
    {"gather", harvest},
    {"build", buildAction},
    {"remove", removeAction},
    {"job", jobAction},
    {"eat", eatAction},
    {"upgrade", upgradeAction},
    {"frontier", frontierAction},
    {"offer", offerAction},
    {"accept", acceptAction},
    {"cancel", cancelAction},
    {"pvp", pvpAction},
    {"ally", allyAction},
    {"strike", strikeAction},
}};

}  // namespace

Outcome apply(Server& s, Player& p, int64_t now, const ActionInput& a) {
  for (const ActionKind& row : kActionKinds) {
    if (row.kind == a.Kind) return row.rule(s, p, now, a);
  }
  return {"", "Неизвестное действие"};
}

}  // namespace orvane
