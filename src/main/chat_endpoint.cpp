// The chat routes (the channels, alliances and the file: world/chat.h).
//
// GET /api/chat[?since=N], per player, counted in the read allowance beside the state poll:
//   {"alliance":true,"deleted":[4],"messages":[{"at":1772719650,"channel":"world","from":"bob",
//    "id":7,"name":"Bob","text":"..."}],"muted":0,"next":7,"now":1772719650}
// "messages" are those posted after the cursor that the reader may see, oldest first, at most
// kPerAnswer of each channel; "deleted" the ids an administrator removed after it; "next" the
// cursor to send next. A missing cursor, or one ahead of the log (a lost or restored chat
// file), reads from the start. "alliance" says whether the reader may post to the alliance
// channel (has an ally); "muted" is the Unix second until which the reader may not post, or 0.
//
// POST /api/chat {"channel":"world"|"alliance","text":"..."} posts a message and answers
// {"id":N}. The checks, in order: the sender's chat mute (403), the channel (400), an ally for the
// alliance channel (403), the text (400: no control characters, 1 to 200 characters once white
// space is trimmed at both ends), the sender's pace (429: bursts of 5, then one every 2 seconds).
// A message is kept in memory at once and written to chat.json with the world's next save
// (within 10 seconds, and at a stop), as movement is.
//
// GET /api/admin/chat and POST /api/admin/chat {"kind":"delete","id":N} |
// {"kind":"mute","login":"bob","minutes":30} (0 lifts it) are the moderators' side: the whole log
// with every sender, and the two actions, which go to the admin log like every admin action and
// are on disk before they are answered.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "actions/actions.h"
#include "main/endpoints.h"
#include "main/metrics.h"
#include "world/player_rules.h"
#include "world/json_writer.h"
#include "world/text.h"

namespace orvane {

namespace {

constexpr size_t kPerAnswer = 100;       // messages of each channel in one answer
constexpr size_t kMaxChars = 200;
constexpr int64_t kMaxMuteMinutes = 10080;  // a week

// Characters that are not text: the C0 and C1 controls and DEL, the line and paragraph
// separators, and the direction overrides that would let a message disguise what follows it.
bool isControl(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The code point of the valid UTF-8 sequence of `n` bytes at `p`.
uint32_t codePointAt(const unsigned char* p, size_t n) {
  if (n == 1) return p[0];
  uint32_t cp = p[0] & (0xFF >> (n + 1));
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return cp;
}

bool hasControl(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8LengthAt(text, i);
    if (n == 0) return true;  // decoding repairs broken text; anything left is not text
    if (isControl(codePointAt(reinterpret_cast<const unsigned char*>(text.data()) + i, n))) {
      return true;
    }
    i += n;
  }
  return false;
}

// The reader sees a message when it is in the world channel, or when the reader sent it or is
// the sender's ally now; never one of a banned sender.
bool visibleTo(const Server& s, const Player& reader, const ChatMessage& m) REQUIRES(s.mu) {
  if (m.from == reader.Login) return true;
  auto it = s.world.Players.find(m.from);
  if (it != s.world.Players.end() && it->second.Banned) return false;
  if (m.channel == "world") return true;
  return it != s.world.Players.end() && relationOf(reader, it->second) == "ally";
}

bool hasAlly(const Server& s, const Player& p) REQUIRES(s.mu) {
  for (const auto& [login, rel] : p.Relations) {
    auto it = s.world.Players.find(login);
    if (it != s.world.Players.end() && !it->second.Banned && relationOf(p, it->second) == "ally") {
      return true;
    }
  }
  return false;
}

void writeMessage(JsonWriter& w, const ChatMessage& m) {
  w.beginObject();
  w.key("at");
  w.integer(m.at);
  w.key("channel");
  w.string(m.channel);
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

// Both channels' messages after `since` (at most `limit` of each), by id: those `reader` may
// see, or every one for a moderator (reader null).
void writeMessages(JsonWriter& w, const Server& s, const Player* reader, uint64_t since,
                   size_t limit) REQUIRES(s.mu) {
  auto [a, aEnd] = s.chat.after("world", since, limit);
  auto [b, bEnd] = s.chat.after("alliance", since, limit);
  w.beginArray();
  while (a != aEnd || b != bEnd) {
    const bool takeA = b == bEnd || (a != aEnd && a->id < b->id);
    const ChatMessage& m = takeA ? *a++ : *b++;
    if (!reader || visibleTo(s, *reader, m)) writeMessage(w, m);
  }
  w.endArray();
}

uint64_t cursorOf(std::string_view text, uint64_t latest) {
  uint64_t since = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), since);
  if (ec != std::errc() || end != text.data() + text.size() || since > latest) return 0;
  return since;
}

Response refuse(int status, std::string_view reason, std::string_view text) {
  metrics().observeChatRefused(reason);
  return reject(status, text);
}

// The administrators' two chat actions: each answers (line for the admin log, error) as the
// admin rules do; a non-empty error changes nothing.
Outcome chatDelete(Server& s, const ChatAdminInput& in) REQUIRES(s.mu) {
  std::optional<ChatMessage> gone =
      in.ID > 0 ? s.chat.remove(uint64_t(in.ID)) : std::optional<ChatMessage>();
  if (!gone) return {"", "Сообщение не найдено"};
  metrics().observeChatDeleted();
  return {"Удалено сообщение чата от " + gone->name + ": «" + gone->text + "»", ""};
}

Outcome chatMute(Server& s, const ChatAdminInput& in, int64_t now) REQUIRES(s.mu) {
  auto it = s.world.Players.find(lowerLoginKey(trimSpace(in.Login)));
  if (it == s.world.Players.end() || it->second.Admin) {
    return {"", "Выберите существующий аккаунт игрока"};
  }
  if (in.Minutes < 0 || in.Minutes > kMaxMuteMinutes) {
    return {"", "Укажите срок от 1 до 10080 минут (0 — снять запрет)"};
  }
  const Player& target = it->second;
  if (in.Minutes == 0) {
    s.chat.mute(target.Login, 0);
    return {"Открыт чат игроку " + target.Display, ""};
  }
  const int64_t until = now + in.Minutes * 60;
  s.chat.mute(target.Login, until);
  return {"Закрыт чат игроку " + target.Display + " до " + utcStamp(until), ""};
}

}  // namespace

Response chatRead(Server& s, Call& c) {
  const Player& reader = *c.player;
  const int64_t now = s.unixNow();
  const uint64_t latest = s.chat.revision();
  const uint64_t since = cursorOf(queryValue(c.req.target, "since"), latest);

  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("alliance");
  w.boolean(hasAlly(s, reader));
  w.key("deleted");
  w.beginArray();
  if (since > 0) {
    for (uint64_t id : s.chat.deletedAfter(since)) w.integer(static_cast<int64_t>(id));
  }
  w.endArray();
  w.key("messages");
  writeMessages(w, s, &reader, since, kPerAnswer);
  w.key("muted");
  w.integer(s.chat.mutedUntil(reader.Login, now));
  w.key("next");
  w.integer(static_cast<int64_t>(latest));
  w.key("now");
  w.integer(now);
  w.endObject();
  return respond(200, std::move(out));
}

Response chatPost(Server& s, Call& c, const ChatInput& in) {
  Player& p = *c.player;
  const int64_t now = s.unixNow();
  if (p.Admin) return refuse(403, "channel", "Администраторы пишут игрокам со страницы администрации");
  if (int64_t until = s.chat.mutedUntil(p.Login, now); until > 0) {
    return refuse(403, "muted", "Администратор закрыл вам чат до " + utcStamp(until));
  }
  if (!s.chat.channel(in.Channel)) return refuse(400, "channel", "Неизвестный канал чата");
  if (in.Channel == "alliance" && !hasAlly(s, p)) {
    return refuse(403, "alliance",
                  "Чат союза открыт только участникам союза: сначала заключите союз с игроком");
  }
  const std::string_view text = trimSpace(in.Text);
  if (hasControl(text)) {
    return refuse(400, "text", "Сообщение не должно содержать управляющих символов");
  }
  const size_t chars = characterCount(text);
  if (chars < 1 || chars > kMaxChars) {
    return refuse(400, "text", "Сообщение должно содержать от 1 до 200 символов");
  }
  const double at = std::chrono::duration<double>(s.now().time_since_epoch()).count();
  if (!s.chat.takePace(p.Login, at)) {
    return refuse(429, "pace",
                  "Слишком часто: в чат можно писать не больше одного сообщения в 2 секунды. "
                  "Подождите немного и отправьте снова.");
  }
  const ChatMessage& m =
      s.chat.post(ChatMessage{0, now, in.Channel, p.Login, p.Display, std::string(text)});
  // Written with the world's next save, like movement: within 10 seconds, and at a stop.
  s.dirty = true;
  metrics().observeChatSent();

  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("id");
  w.integer(static_cast<int64_t>(m.id));
  w.endObject();
  return respond(200, std::move(out));
}

Response adminChatView(Server& s, Call&) {
  const int64_t now = s.unixNow();
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("messages");
  writeMessages(w, s, nullptr, 0, ChatLog::kKept);
  w.key("mutes");
  w.beginArray();
  for (const auto& [login, until] : s.chat.mutes()) {
    if (until <= now) continue;
    auto it = s.world.Players.find(login);
    w.beginObject();
    w.key("login");
    w.string(login);
    w.key("name");
    w.string(it == s.world.Players.end() ? login : it->second.Display);
    w.key("until");
    w.integer(until);
    w.endObject();
  }
  w.endArray();
  w.key("next");
  w.integer(static_cast<int64_t>(s.chat.revision()));
  w.key("now");
  w.integer(now);
  w.endObject();
  return respond(200, std::move(out));
}

Response adminChatAction(Server& s, Call& c, const ChatAdminInput& in) {
  const int64_t now = s.unixNow();
  Outcome done;
  if (in.Kind == "delete") {
    done = chatDelete(s, in);
  } else if (in.Kind == "mute") {
    done = chatMute(s, in, now);
  } else {
    return reject(400, "Неизвестное действие");
  }
  if (!done.error.empty()) return reject(400, done.error);
  recordAudit(s, now, c.player->Display, done.notice);
  const SaveTicket ticket = persist(s);
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("message");
  w.string(done.notice);
  w.endObject();
  return afterSave(s, ticket, respond(200, std::move(out)));
}

}  // namespace orvane
