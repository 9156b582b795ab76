// The field lists of the request bodies (field_list.h): each record's keys, in lower case, beside
// its members. The decoder (request_decode.h) matches a body's keys to them after folding their
// case and takes each value by its member's type: text, whole number, real or true/false. A new
// request field is its member and one line here.
#pragma once

#include "main/chat_input.h"
#include "world/field_list.h"
#include "world/record_fields.h"  // Point's "x" and "z", embedded below
#include "world/records.h"

namespace orvane {

template <>
struct Fields<stateInput> {
  static constexpr std::string_view name = "stateInput";
  static constexpr auto list = std::tuple{
      field("move", &stateInput::Move),
      embed(&stateInput::pos),
  };
};

template <>
struct Fields<Action> {
  static constexpr std::string_view name = "Action";
  static constexpr auto list = std::tuple{
      field("kind", &Action::Kind),       field("item", &Action::Item),
      field("other", &Action::Other),     field("job", &Action::Job),
      field("id", &Action::ID),           field("index", &Action::Index),
      field("amount", &Action::Amount),   field("price", &Action::Price),
      field("enabled", &Action::Enabled), embed(&Action::pos),
  };
};

template <>
struct Fields<AdminInput> {
  static constexpr std::string_view name = "AdminInput";
  static constexpr auto list = std::tuple{
      field("kind", &AdminInput::Kind),       field("login", &AdminInput::Login),
      field("item", &AdminInput::Item),       field("amount", &AdminInput::Amount),
      field("enabled", &AdminInput::Enabled), field("text", &AdminInput::Text),
      field("password", &AdminInput::Password),
  };
};

template <>
struct Fields<Credentials> {
  static constexpr std::string_view name = "Credentials";
  static constexpr auto list = std::tuple{
      field("login", &Credentials::Login),
      field("password", &Credentials::Password),
  };
};

template <>
struct Fields<ChatInput> {
  static constexpr std::string_view name = "ChatInput";
  static constexpr auto list = std::tuple{
      field("channel", &ChatInput::Channel),
      field("text", &ChatInput::Text),
  };
};

template <>
struct Fields<ChatAdminInput> {
  static constexpr std::string_view name = "ChatAdminInput";
  static constexpr auto list = std::tuple{
      field("kind", &ChatAdminInput::Kind),
      field("id", &ChatAdminInput::ID),
      field("login", &ChatAdminInput::Login),
      field("minutes", &ChatAdminInput::Minutes),
  };
};

}  // namespace orvane
