// The check that a record's field list (world/field_list.h) names every member of the record.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>

#include "world/field_list.h"

namespace orvane::testing {

// A member missing from its list would silently never be written or read. Each list must name
// its record's members from the first one on, in declaration order, without gaps, and the record
// must have no more members than the list plus the `memoryOnly` ones.
struct AnyValue {
  template <class T>
  operator T&() const&&;  // only named in unevaluated code
};

template <class R, class... A>
constexpr size_t memberCount() {
  if constexpr (requires { R{A{}..., AnyValue{}}; }) {
    return memberCount<R, A..., AnyValue>();
  } else {
    return sizeof...(A);
  }
}

template <class R>
void expectListCoversRecord(size_t memoryOnly) {
  const std::string name(Fields<R>::name);
  EXPECT_EQ(memberCount<R>(), std::tuple_size_v<decltype(Fields<R>::list)> + memoryOnly)
      << name << ": a new member needs a line in its field list";
  R rec{};
  const char* base = reinterpret_cast<const char*>(&rec);
  size_t next = 0;  // where the next member may start
  forEachField(rec, [&](const auto& f, const auto& value) {
    using T = std::decay_t<decltype(value)>;
    const size_t at = size_t(reinterpret_cast<const char*>(&value) - base);
    const size_t aligned = (next + alignof(T) - 1) / alignof(T) * alignof(T);
    EXPECT_EQ(at, aligned) << name << "." << f.key << " is out of order, or a member before it "
                           << "is missing from the list";
    next = at + sizeof(T);
  });
}

}  // namespace orvane::testing
