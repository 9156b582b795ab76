// The shared market board and the frontier posts. Goods on the board belong to no stock while an
// offer is open: they leave the owner when it is put up and go to exactly one player when it is
// taken or withdrawn, so no path creates or destroys goods.
#include <cmath>

#include "actions/actions.h"
#include "world/camp.h"
#include "world/player_rules.h"
#include "world/random.h"
#include "world/rules.h"
#include "world/tell.h"

namespace orvane {

namespace {

// Zero and negative values must be kept out: subtracting an amount of -5 from a stock would add
// goods to it.
bool inRange(int64_t v) { return v >= 1 && v <= kOfferMax; }

// Taking or withdrawing an offer; `withdraw` selects "cancel".
Outcome closeOffer(Server& s, Player& p, int64_t now, const ActionInput& a, bool withdraw)
    REQUIRES(s.mu) {
  auto it = s.world.Offers.find(a.ID);
  if (it == s.world.Offers.end()) return {"", "Предложение уже закрыто"};
  // `o` refers into the board, so it must not be used after the offer is erased; both branches
  // erase last.
  const Offer& o = it->second;
  if (withdraw && o.Owner == p.Login) {
    // Without room for the returned goods the offer stays open and nothing is lost. A withdrawal
    // by someone other than the owner falls through to the final refusal.
    if (stockOf(p.Stock, o.Give) + o.Amount > kItemCeiling) {
      return {"", "Освободите место на складе"};
    }
    add(p.Stock, o.Give, o.Amount);
    s.world.Offers.erase(it);
    return {"Предложение снято.", ""};
  }
  auto owner = s.world.Players.find(o.Owner);
  // A purchase needs an owner who still exists, is neither banned nor blocked, and is not the
  // buyer.
  if (!withdraw && owner != s.world.Players.end() && &owner->second != &p && o.Owner != p.Login &&
      !owner->second.Banned && !owner->second.Blocked) {
    Player& seller = owner->second;
    // All three limits are checked before anything moves, so the exchange happens whole or not at
    // all. The seller's side of o.Give needs no check, since those goods left the stock when the
    // offer was made.
    if (stockOf(p.Stock, o.Want) < o.Price || stockOf(p.Stock, o.Give) + o.Amount > kItemCeiling ||
        stockOf(seller.Stock, o.Want) + o.Price > kItemCeiling) {
      return {"", "Не хватает ресурсов или места на складе"};
    }
    p.Stock[o.Want] -= o.Price;
    add(p.Stock, o.Give, o.Amount);
    add(seller.Stock, o.Want, o.Price);
    seller.changed();
    // The message reads the offer, so it has to be sent before the erase.
    tellOfferTaken(s, o, p, now);
    s.world.Offers.erase(it);
    return {"Обмен завершён.", ""};
  }
  return {"", "Предложение недоступно"};
}

Outcome raid(Server& s, Player& p, int64_t now) {
  if (now - p.LastRaid < kPostRaidPause) return {"", "После вылазки отряд отдыхает"};
  // The pause starts before the roll, so a lost raid uses it up just as a won one does.
  p.LastRaid = now;
  // The tower value replaces the base value; the two are not added together.
  int64_t chance = kRaidChancePerLevel * p.Level +
                   (hasBuilding(p, "tower") ? kRaidChanceTower : kRaidChanceBase);
  for (const Unit& u : p.Units) {
    // Downed soldiers and those too far from the player add nothing, so leaving the squad at camp
    // lowers the odds.
    if (u.Role == "soldier" && u.HP > 0 && distance(u.pos, p.pos) < kRaidSoldierRange) {
      chance += kRaidChancePerSoldier;
    }
  }
  if (s.random(100) < chance) {
    add(p.Stock, "coins", kRaidWinCoins);
    add(p.Stock, "stone", kRaidWinStone);
    return {"Вылазка удалась: +8 монет и +6 камня.", ""};
  }
  p.HP -= kRaidLossHealth;
  // Exactly zero health counts as a defeat and leads to the respawn.
  if (p.HP > 0) return {"Застава отбила вылазку. Вы потеряли 35 здоровья.", ""};
  respawn(p, s.now());
  return {"Отряд отступил в лагерь и потерял до трёх монет.", ""};
}

}  // namespace

Outcome offerAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu) {
  const auto& traded = goods();
  if (!traded.count(a.Item) || !traded.count(a.Other) || a.Item == a.Other || !inRange(a.Amount) ||
      !inRange(a.Price) || s.world.Offers.size() >= kBoardSize) {
    return {"", "Укажите разные ресурсы и количество от 1 до 999"};
  }
  if (stockOf(p.Stock, a.Item) < a.Amount) return {"", "Не хватает ресурса для обмена"};
  int64_t mine = 0;
  // The count walks the whole board, whose size is limited by kBoardSize.
  for (const auto& [id, o] : s.world.Offers) mine += o.Owner == p.Login ? 1 : 0;
  if (mine >= kOffersPerPlayer) return {"", "Можно разместить до четырёх предложений"};
  std::string id = token();
  // The goods leave the stock as the offer goes up, so they cannot be spent or offered twice.
  // a.Item becomes the side given and a.Other the side wanted.
  p.Stock[a.Item] -= a.Amount;
  s.world.Offers.insert_or_assign(id, Offer{id, p.Login, a.Item, a.Amount, a.Other, a.Price, now});
  return {"Предложение выставлено.", ""};
}

Outcome acceptAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu) {
  // The false flag selects buying, which refuses the player's own offers.
  return closeOffer(s, p, now, a, false);
}

Outcome cancelAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu) {
  return closeOffer(s, p, now, a, true);
}

Outcome frontierAction(Server& s, Player& p, int64_t now, const ActionInput& a) REQUIRES(s.mu) {
  if (!onSurface(p.Cave) || !validPoint(a.pos.X, a.pos.Z)) return {"", "Место вне мира"};
  // The requested point picks the 32-unit cell. trunc rounds toward zero, so x = 40 gives cell 1,
  // x = -40 gives -1, and both 20 and -20 give 0.
  const Point post = frontier(static_cast<int64_t>(std::trunc(a.pos.X / 32)),
                              static_cast<int64_t>(std::trunc(a.pos.Z / 32)), s.world.Seed);
  // The request must name the computed post almost exactly, and the player's reach is measured
  // from that post rather than from the point sent.
  if (distance(post, a.pos) > 0.2 || distance(post, p.pos) > kFrontierReach)
    return {"", "Подойдите к заставе"};
  // Here a.Item carries the chosen deal, not a kind of goods.
  if (a.Item == "buy") {
    if (stockOf(p.Stock, "coins") < kBuyCoins) return {"", "Нужно 3 монеты"};
    p.Stock["coins"] -= kBuyCoins;
    add(p.Stock, "food", kBuyFood);
    return {"Сделка заключена: +5 припасов.", ""};
  }
  if (a.Item == "sell") {
    if (stockOf(p.Stock, "wood") < kSellWood) return {"", "Нужно 5 древесины"};
    p.Stock["wood"] -= kSellWood;
    add(p.Stock, "coins", kSellCoins);
    return {"Сделка заключена: +3 монеты.", ""};
  }
  // The raid comes after the same distance checks as trading, so it too needs the player at the
  // post.
  if (a.Item == "raid") return raid(s, p, now);
  return {"", "Неизвестное действие"};
}

}  // namespace orvane
