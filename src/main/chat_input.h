// Request bodies of the chat routes (chat_endpoint.cpp), read as strictly as the game's own
// (request_decode.h).
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

struct Request;
struct Response;

// POST /api/chat
struct ChatInput {
  std::string Channel;  // "channel": "world" or "alliance"
  std::string Text;     // "text"
};

// POST /api/admin/chat
struct ChatAdminInput {
  std::string Kind;     // "kind": "delete" or "mute"
  int64_t ID = 0;       // "id": the message to delete
  std::string Login;    // "login": the player to mute
  int64_t Minutes = 0;  // "minutes": how long; 0 lifts the mute
};

bool decode(const Request& req, ChatInput& out, Response& error);
bool decode(const Request& req, ChatAdminInput& out, Response& error);

}  // namespace orvane
