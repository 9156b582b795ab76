// The rules document (GET /api/rules): one JSON text made once from the rule tables and numbers
// of world/rules.h, the same ones the rules read, with its strong entity tag. Thread-safe: made
// on first use and never changed.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

struct RulesDocument {
  std::string body;  // the JSON document (the answer adds one line feed)
  std::string tag;   // a strong entity tag of the body, quotes included
};

const RulesDocument& rulesDocument();

// True when an If-None-Match value (a list of entity tags, or "*") names `tag`, compared weakly.
bool tagListMatches(std::string_view list, std::string_view tag);

}  // namespace orvane
