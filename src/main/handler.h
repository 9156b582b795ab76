// The one HTTP handler: the route table wrapped in the security layer. It knows nothing of
// sockets; http_server.cpp feeds it Request records and writes back its Response records.
#pragma once

#include <memory>
#include <string>

#include "main/api.h"
#include "world/server.h"

namespace orvane {

class Router;

class Handler {
 public:
  Handler(Server& s, const std::string& siteFolder, const std::string& downloadsFolder);
  ~Handler();
  Handler(Handler&&) noexcept;

  // True when answering may block (takes the server lock, hashes a password, writes the world
  // file): such requests run on the worker pool, all others may be answered on the I/O thread.
  bool blocking(const Request& req) const;
  // The answer, with the security headers set on every outcome (404, 405, redirects, files).
  Response serve(const Request& req) const;

 private:
  std::unique_ptr<Router> router_;
};

}  // namespace orvane
