// The one HTTP handler: the route table wrapped in the security layer. It knows nothing of
// sockets; the HTTP layer (http_server.h) feeds it Request records and writes back its Response
// records.
#pragma once

#include <memory>
#include <string>

#include "main/api.h"
#include "main/http_server.h"
#include "world/server.h"

namespace orvane {

class Router;

class Handler {
 public:
  Handler(Server& s, const std::string& siteFolder, const std::string& downloadsFolder);
  ~Handler();
  Handler(Handler&&) noexcept;

  // Routes `req` once and gives the job that answers it (Job in http_server.h); the decision and
  // the route's row travel with the job. Each answer carries the security headers, on every
  // outcome (404, 405, redirects, files). The job refers to `req` and to this handler.
  Job dispatch(const Request& req) const;
  // Routes and answers at once, waiting where needed: for tests and tools.
  Response serve(const Request& req) const;

 private:
  std::unique_ptr<Router> router_;
};

}  // namespace orvane
