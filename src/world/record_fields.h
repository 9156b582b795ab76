// One list of fields per stored record: the key the world file writes, the member, and how the
// codecs treat it. The writer, the reader and the check for reals that cannot be written all walk
// these lists, so a new stored field is one line here (in file order) and nothing else. Keys are
// byte-exact; the mechanism (optional and embedded fields) is described in field_list.h.
#pragma once

#include "world/field_list.h"
#include "world/records.h"

namespace orvane {

// A record the world file holds: the codecs reach only the records below, from World down.
template <class T>
concept StoredRecord = ListedRecord<T>;

template <>
struct Fields<Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto list = std::tuple{
      field("x", &Point::X),
      field("z", &Point::Z),
  };
};

template <>
struct Fields<Building> {
  static constexpr std::string_view name = "Building";
  static constexpr auto list = std::tuple{
      field("kind", &Building::Kind),
      embed(&Building::pos),
  };
};

template <>
struct Fields<Message> {
  static constexpr std::string_view name = "Message";
  static constexpr auto list = std::tuple{
      field("text", &Message::Text),
      field("at", &Message::At),
  };
};

template <>
struct Fields<Enemy> {
  static constexpr std::string_view name = "Enemy";
  static constexpr auto list = std::tuple{
      embed(&Enemy::pos),
      field("hp", &Enemy::HP),
      field("next", &Enemy::Next),
  };
};

template <>
struct Fields<Offer> {
  static constexpr std::string_view name = "Offer";
  static constexpr auto list = std::tuple{
      field("id", &Offer::ID),         field("owner", &Offer::Owner), field("give", &Offer::Give),
      field("amount", &Offer::Amount), field("want", &Offer::Want),   field("price", &Offer::Price),
      field("at", &Offer::At),
  };
};

template <>
struct Fields<Unit> {
  static constexpr std::string_view name = "Unit";
  static constexpr auto list = std::tuple{
      field("name", &Unit::Name),
      field("job", &Unit::Job),
      field("next", &Unit::Next),
      field("role", &Unit::Role),
      field("task", &Unit::Task),
      field("hp", &Unit::HP),
      embed(&Unit::pos),
      field("goal", &Unit::Goal),
      field("work_key", &Unit::WorkKey),
      field("cargo", &Unit::Cargo),
      field("amount", &Unit::Amount),
  };
};

template <>
struct Fields<Player> {
  static constexpr std::string_view name = "Player";
  static constexpr auto list = std::tuple{
      field("login", &Player::Login),
      field("display", &Player::Display),
      field("password", &Player::Password),
      field("admin", &Player::Admin),
      field("banned", &Player::Banned),
      field("blocked", &Player::Blocked),
      field("pvp", &Player::PVP),
      field("hp", &Player::HP),
      field("level", &Player::Level),
      embed(&Player::pos),
      field("camp", &Player::Camp),
      field("stock", &Player::Stock),
      field("buildings", &Player::Buildings),
      field("units", &Player::Units),
      field("messages", &Player::Messages),
      field("relations", &Player::Relations),
      field("lastRaid", &Player::LastRaid),
      field("lastSeen", &Player::LastSeen),
      field("cave", &Player::Cave),
      field("enemy", &Player::Enemy),
      field("next_defense", &Player::NextDefense),
      field("last_rest", &Player::LastRest),
  };
};

template <>
struct Fields<World> {
  static constexpr std::string_view name = "World";
  static constexpr auto list = std::tuple{
      field("seed", &World::Seed),         field("multiplayer", &World::Multiplayer),
      field("players", &World::Players),   field("harvested", &World::Harvested),
      field("felled", &World::Felled),     field("offers", &World::Offers),
      field("audit", &World::Audit),
  };
};

}  // namespace orvane
