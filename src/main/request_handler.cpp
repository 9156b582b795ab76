/*
 * Routes a request once, then answers from that decision, either at once or through a job that can
 * be tried again.
 */
#include "main/request_handler.h"

#include "main/router.h"

namespace orvane {

Handler::Handler(Server& s, const std::string& siteFolder, const std::string& downloadsFolder)
    : router_(std::make_unique<Router>(s, Folders{siteFolder, downloadsFolder})) {}
// Router is complete only here, as unique_ptr needs to delete it.
Handler::~Handler() = default;
Handler::Handler(Handler&&) noexcept = default;

Job Handler::dispatch(const Request& req) const {
  return [router = router_.get(), d = router_->decide(req), &req](bool mayWait) mutable {
    return router->serve(d, req, mayWait);
  };
}

Response Handler::serve(const Request& req) const {
  Router::Decision d = router_->decide(req);
  return *router_->serve(d, req, true);
}

}  // namespace orvane
