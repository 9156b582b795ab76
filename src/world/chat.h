// The chat: a world channel every player reads, and an alliance channel.
//
// Alliances. The world has no alliance groups, only pairs: two players are allies when each has
// invited the other (relationOf answers "ally"). A player's alliance is therefore the player and
// their allies, and the alliance channel is read per reader: a message posted to it is shown to
// its sender and to every player who is the sender's ally at the moment of reading. An alliance
// that ends hides both sides' earlier alliance messages from each other; one that is made shows
// them. Only a player with at least one ally may post there.
//
// The log keeps the last kKept messages of each channel, the administrators' chat mutes, and the
// revision counter that the read route's cursor counts in; all of it lives in chat.json beside
// world.json (never in the world file), written by the save writer with the world (see
// captureChat). The pace of each sender and the list of recent deletions live in memory only.
//
// A Server holds one, guarded by its world lock like the world.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "world/records.h"
#include "world/status.h"

namespace orvane {

struct ChatMessage {
  uint64_t id = 0;      // the revision it was posted at; grows with every post of the world
  int64_t at = 0;       // Unix seconds
  std::string channel;  // "world" or "alliance"
  std::string from;     // the sender's login
  std::string name;     // the sender's display name
  std::string text;     // trimmed, 1 to 200 characters, no control characters
};

class ChatLog {
 public:
  static constexpr size_t kKept = 500;        // per channel
  static constexpr size_t kDeletionsKept = 500;
  static constexpr double kBurst = 5;         // messages a sender may post at once
  static constexpr double kPerSecond = 0.5;   // and then one every 2 seconds

  // The channel a name stands for; null for an unknown name.
  const std::deque<ChatMessage>* channel(std::string_view name) const;

  // Appends a message (its id and channel set here) and drops the oldest beyond kKept.
  const ChatMessage& post(ChatMessage m);
  // Removes a message of either channel; the removed message, or nothing when none has that id.
  std::optional<ChatMessage> remove(uint64_t id);
  // The message with that id, or null.
  const ChatMessage* find(uint64_t id) const;

  // The latest revision: every post and every deletion takes the next one.
  uint64_t revision() const { return revision_; }
  // Ids deleted after revision `since`, oldest first (only the last kDeletionsKept are known).
  std::vector<uint64_t> deletedAfter(uint64_t since) const;
  // The messages of a channel with an id above `since`, at most `limit` of the newest.
  std::pair<std::deque<ChatMessage>::const_iterator, std::deque<ChatMessage>::const_iterator>
  after(std::string_view channel, uint64_t since, size_t limit) const;

  // Chat mutes set by administrators: login -> Unix second until which the player may not post.
  // 0 or a moment in the past lifts it.
  void mute(const std::string& login, int64_t until);
  int64_t mutedUntil(std::string_view login, int64_t now) const;
  const std::map<std::string, int64_t, std::less<>>& mutes() const { return mutes_; }

  // Takes one message from the sender's pace at `now` (seconds of any steady origin); false,
  // with nothing taken, when the sender has posted too fast.
  bool takePace(const std::string& login, double now);

  // Counts every change that chat.json must carry; the save writer compares it with the last
  // one it wrote.
  uint64_t changes() const { return changes_; }

  // chat.json: the form written, and the reading of it into an empty log (an error when it is
  // not a chat file; the log is then left empty).
  std::string encode(int64_t now) const;
  Status decode(std::string_view text);

 private:
  std::deque<ChatMessage>* channelOf(std::string_view name);

  std::deque<ChatMessage> world_;
  std::deque<ChatMessage> alliance_;
  std::deque<std::pair<uint64_t, uint64_t>> deletions_;  // (revision, id), memory only
  std::map<std::string, int64_t, std::less<>> mutes_;
  std::unordered_map<std::string, std::pair<double, double>> pace_;  // login -> (spent, at)
  uint64_t revision_ = 0;
  uint64_t changes_ = 0;
};

// The name of the chat file beside the world file `worldFile`.
std::string chatFileBeside(const std::string& worldFile);

// Reads the chat file beside `worldFile` into `log` (left empty when there is none). A file that
// cannot be read as a chat is renamed to chat.json.bad, so that the next save does not replace
// what an operator may want back, and its error is returned; the log then starts empty.
Status loadChat(ChatLog& log, const std::string& worldFile);

}  // namespace orvane
