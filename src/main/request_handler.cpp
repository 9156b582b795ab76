#include "main/request_handler.h"

#include "main/router.h"

namespace orvane {

Handler::Handler(Server& s, const std::string& siteFolder, const std::string& downloadsFolder)
    : router_(std::make_unique<Router>(s, Folders{siteFolder, downloadsFolder})) {}
// Router is complete only here, as unique_ptr needs to delete it.
Handler::~Handler() = default;
Handler::Handler(Handler&&) noexcept = default;

Job Handler::dispatch(const Request& req) const {
  Router::Decision d = router_->decide(req);
  const Route* row = d.entry ? d.entry->row : nullptr;
  // A row that only waits for the world lock: no step before it (a password hash), and a lock
  // held for the whole endpoint.
  const bool serial = row && row->locked && !row->hasBefore() && row->runs != Runs::IoThread;
  return Job([router = router_.get(), d = std::move(d), &req](bool mayWait) mutable {
    return router->serve(d, req, mayWait);
  }, serial);
}

Response Handler::serve(const Request& req) const {
  Router::Decision d = router_->decide(req);
  return *router_->serve(d, req, true);
}

}  // namespace orvane
