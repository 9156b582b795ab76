/*
 * Stores the chat in two message queues that share one revision counter, and turns them into JSON
 * text and back. Posts and deletions each take the next revision, so a reader holding an earlier
 * one can ask after() for newer messages and deletedAfter() for removed ids. Ids rise within each
 * queue, which the binary searches depend on. The text carries messages, mutes and the revision,
 * but neither sender pace nor deletions.
 */
#include "world/chat.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "world/json_writer.h"

namespace orvane {

namespace {

void writeMessage(JsonWriter& w, const ChatMessage& m) {
  w.beginObject();
  w.key("at");
  w.integer(m.at);
  w.key("from");
  w.string(m.from);
  w.key("id");
  w.integer(static_cast<int64_t>(m.id));
  w.key("name");
  w.string(m.name);
  w.key("text");
  w.string(m.text);
  w.endObject();
}

// One channel's list from chat.json, oldest first, at most kKept of the newest.
std::string readChannel(const nlohmann::json& doc, const char* name, std::deque<ChatMessage>& out,
                        uint64_t& highest) {
  if (!doc.contains(name)) return {};
  const nlohmann::json& list = doc[name];
  if (!list.is_array()) return std::string(name) + " is not a list";
  for (const nlohmann::json& m : list) {
    // value() yields null for a missing key, so a missing field fails the same type test as one of
    // the wrong type.
    if (!m.is_object() || !m.contains("id") || !m["id"].is_number_unsigned() ||
        !m.value("at", nlohmann::json()).is_number_integer() ||
        !m.value("from", nlohmann::json()).is_string() ||
        !m.value("name", nlohmann::json()).is_string() ||
        !m.value("text", nlohmann::json()).is_string()) {
      return std::string("a message of ") + name + " is not a message";
    }
    ChatMessage c{m["id"].get<uint64_t>(), m["at"].get<int64_t>(), name,
                  m["from"].get<std::string>(), m["name"].get<std::string>(),
                  m["text"].get<std::string>()};
    // Equal or falling ids are refused because find, remove and after search by id. Whatever out
    // already holds is then cleared by decode.
    if (!out.empty() && c.id <= out.back().id) return std::string(name) + " is not in order";
    highest = std::max(highest, c.id);
    out.push_back(std::move(c));
  }
  while (out.size() > ChatLog::kKept) out.pop_front();
  return {};
}

}  // namespace

std::deque<ChatMessage>* ChatLog::channelOf(std::string_view name) {
  if (name == "world") return &world_;
  if (name == "alliance") return &alliance_;
  return nullptr;
}

const std::deque<ChatMessage>* ChatLog::channel(std::string_view name) const {
  return const_cast<ChatLog*>(this)->channelOf(name);
}

// m.channel must already name a known channel, as the lookup is dereferenced without a test. The
// returned reference lasts until the message is dropped or remove() erases from its queue.
const ChatMessage& ChatLog::post(ChatMessage m) {
  std::deque<ChatMessage>& list = *channelOf(m.channel);
  m.id = ++revision_;
  ++changes_;
  list.push_back(std::move(m));
  if (list.size() > kKept) list.pop_front();
  return list.back();
}

const ChatMessage* ChatLog::find(uint64_t id) const {
  for (const auto* list : {&world_, &alliance_}) {
    auto it = std::lower_bound(list->begin(), list->end(), id,
                               [](const ChatMessage& m, uint64_t v) { return m.id < v; });
    if (it != list->end() && it->id == id) return &*it;
  }
  return nullptr;
}

std::optional<ChatMessage> ChatLog::remove(uint64_t id) {
  for (auto* list : {&world_, &alliance_}) {
    auto it = std::lower_bound(list->begin(), list->end(), id,
                               [](const ChatMessage& m, uint64_t v) { return m.id < v; });
    if (it == list->end() || it->id != id) continue;
    ChatMessage gone = std::move(*it);
    list->erase(it);
    // With revision_ at 8, removing id 5 records (9, 5): deletedAfter(8) then reports 5, and the
    // next post gets id 10.
    deletions_.emplace_back(++revision_, id);
    if (deletions_.size() > kDeletionsKept) deletions_.pop_front();
    ++changes_;
    return gone;
  }
  return std::nullopt;
}

std::vector<uint64_t> ChatLog::deletedAfter(uint64_t since) const {
  std::vector<uint64_t> ids;
  for (const auto& [rev, id] : deletions_) {
    if (rev > since) ids.push_back(id);
  }
  return ids;
}

std::pair<std::deque<ChatMessage>::const_iterator, std::deque<ChatMessage>::const_iterator>
ChatLog::after(std::string_view name, uint64_t since, size_t limit) const {
  const std::deque<ChatMessage>& list = *channel(name);
  auto first = std::upper_bound(list.begin(), list.end(), since,
                                [](uint64_t v, const ChatMessage& m) { return v < m.id; });
  // With ids 3, 5, 9 and 12, since 4 and limit 2, three messages follow the cursor, so first moves
  // from 5 to 9 and the older one is passed over.
  if (size_t(list.end() - first) > limit) first = list.end() - std::ptrdiff_t(limit);
  return {first, list.end()};
}

void ChatLog::mute(const std::string& login, int64_t until) {
  if (until > 0) {
    mutes_[login] = until;
  } else {
    mutes_.erase(login);
  }
  ++changes_;
}

int64_t ChatLog::mutedUntil(std::string_view login, int64_t now) const {
  auto it = mutes_.find(login);
  // The mute is over at the second `until` itself. An entry whose moment has passed may still be
  // in the map and counts as no mute.
  return it != mutes_.end() && it->second > now ? it->second : 0;
}

bool ChatLog::takePace(const std::string& login, double now) {
  auto [it, fresh] = pace_.try_emplace(login, 0.0, now);
  auto& [spent, at] = it->second;
  // spent falls by kPerSecond for each second since the last call, refused calls included. Five
  // posts at second 10 bring it to 5 and a sixth is refused; at second 12 it is down to 4, so one
  // more passes. The inner max ignores a clock that steps back.
  if (!fresh) spent = std::max(0.0, spent - std::max(0.0, now - at) * kPerSecond);
  at = now;
  if (spent + 1 > kBurst + 1e-9) return false;
  spent += 1;
  return true;
}

std::string ChatLog::encode(int64_t now) const {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("alliance");
  w.beginArray();
  for (const ChatMessage& m : alliance_) writeMessage(w, m);
  w.endArray();
  w.key("mutes");
  w.beginObject();
  for (const auto& [login, until] : mutes_) {
    if (until <= now) continue;
    w.key(login);
    w.integer(until);
  }
  w.endObject();
  w.key("next");
  // This is the last revision used, not the one after it: when 8 is saved and read back, the next
  // post gets 9.
  w.integer(static_cast<int64_t>(revision_));
  w.key("world");
  w.beginArray();
  for (const ChatMessage& m : world_) writeMessage(w, m);
  w.endArray();
  w.endObject();
  out += '\n';
  return out;
}

Status ChatLog::decode(std::string_view text) {
  *this = ChatLog();
  // The last argument turns exceptions off, so broken text comes back as a discarded value.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Status::error("not a JSON object");
  uint64_t highest = 0;
  std::string error = readChannel(doc, "world", world_, highest);
  if (error.empty()) error = readChannel(doc, "alliance", alliance_, highest);
  if (error.empty() && doc.contains("mutes")) {
    if (!doc["mutes"].is_object()) {
      error = "mutes is not an object";
    } else {
      for (const auto& [login, until] : doc["mutes"].items()) {
        if (!until.is_number_integer()) {
          error = "a mute is not a moment";
          break;
        }
        mutes_[login] = until.get<int64_t>();
      }
    }
  }
  if (error.empty() && doc.contains("next")) {
    if (!doc["next"].is_number_unsigned()) {
      error = "next is not a revision";
    } else {
      revision_ = doc["next"].get<uint64_t>();
    }
  }
  if (!error.empty()) {
    *this = ChatLog();
    return Status::error(std::move(error));
  }
  // A revision behind a kept message would hand out its id again.
  revision_ = std::max(revision_, highest);
  return {};
}

std::string chatFileBeside(const std::string& worldFile) {
  return (std::filesystem::path(worldFile).parent_path() / "chat.json").string();
}

Status loadChat(ChatLog& log, const std::string& worldFile) {
  log = ChatLog();
  const std::string path = chatFileBeside(worldFile);
  std::error_code ec;
  // With an error_code this does not throw, and a path that cannot be examined counts as having no
  // chat file.
  if (!std::filesystem::exists(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // in is false when the file did not open. An empty file opens but decodes to an error, so it is
  // renamed too.
  Status error = in ? log.decode(text.str()) : Status::error("cannot be read");
  if (error.ok()) return {};
  // A failed rename is not reported: ec is not read, and the caller gets the reading error either
  // way.
  std::filesystem::rename(path, path + ".bad", ec);
  return error;
}

}  // namespace orvane
