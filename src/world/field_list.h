// Field lists: a record's JSON keys beside its members, as member pointers, walked at compile
// time. The world file's lists are in record_fields.h; the request bodies' in
// main/request_fields.h.
//
// A field of type std::optional<T> is left out of the file when empty and made empty by a null.
// An embedded record (a Point) has no key of its own: its keys count as its owner's, at its place.
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

#include "world/json_writer.h"

namespace orvane {

enum class FieldForm { kNested, kEmbedded };

template <class R, class T, FieldForm Form = FieldForm::kNested>
struct Field {
  using Record = R;
  using Type = T;
  static constexpr bool embedded = Form == FieldForm::kEmbedded;

  std::string_view key;  // the JSON key; empty for an embedded record
  T R::*member;
};

// A key is written as it is (JsonWriter::plainKey): one that would need an escape, in a list
// evaluated at compile time, stops the build here.
template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  if (!isPlainKey(key)) throw "a field's key must need no escape";
  return {key, member};
}

template <class R, class T>
constexpr Field<R, T, FieldForm::kEmbedded> embed(T R::*member) {
  return {{}, member};
}

// Specialised for every listed record: `name` is the record's name (the world file reader's type
// errors use it), `list` its fields in order.
template <class R>
struct Fields;

template <class T>
concept ListedRecord = requires { Fields<T>::list; };

// Calls visit(field, record.*field.member) for each field of the record, in list order.
template <class R, class Visit>
  requires ListedRecord<std::remove_const_t<R>>
inline void forEachField(R& record, Visit&& visit) {
  std::apply([&](const auto&... f) { (visit(f, record.*(f.member)), ...); },
             Fields<std::remove_const_t<R>>::list);
}

// Like forEachField, but stops at the first field for which visit returns true; returns whether
// one did.
template <class R, class Visit>
  requires ListedRecord<std::remove_const_t<R>>
inline bool anyField(R& record, Visit&& visit) {
  return std::apply([&](const auto&... f) { return (visit(f, record.*(f.member)) || ...); },
                    Fields<std::remove_const_t<R>>::list);
}

}  // namespace orvane
