// The JSON form of the world records, shared by world.json and the state snapshot.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "world/json_writer.h"
#include "world/records.h"

namespace orvane {

// Record writers: keys in declared field order, maps sorted by key.
void writeJson(JsonWriter& w, const Point& p);
void writeJson(JsonWriter& w, const Building& b);
void writeJson(JsonWriter& w, const Message& m);
void writeJson(JsonWriter& w, const Enemy& e);
void writeJson(JsonWriter& w, const Offer& o);
void writeJson(JsonWriter& w, const Unit& u);
void writeJson(JsonWriter& w, const Player& p);
void writeJson(JsonWriter& w, const World& world);
void writeJson(JsonWriter& w, const StockTable& stock);

// A list of records in their stored order.
template <class T>
void writeList(JsonWriter& w, const std::vector<T>& list) {
  w.beginArray();
  for (const T& item : list) writeJson(w, item);
  w.endArray();
}

// The whole world file: compact JSON and one line feed. Returns false (and leaves `out` in an
// unusable state) when a real in the world is not finite.
bool encodeWorld(const World& world, std::string& out);
// Reads a world file over `world` (keys matched without regard to case, unknown keys ignored,
// missing keys keep the current values, null lists and maps read as empty, a lone null changes
// nothing). Returns an empty text on success, else the parser's reason (without any prefix).
std::string decodeWorld(std::string_view text, World& world);

}  // namespace orvane
