// Answers that wait for the save of their change.
#include <future>

#include "main/api.h"

namespace orvane {

Response saveRefusal() { return reject(503, "Не удалось сохранить игру, попробуйте позже"); }

// 202 instead of the original status tells the client that the change was accepted but is not yet
// saved; the rest of the answer is kept.
Response savedLater(Response ok) {
  ok.status = 202;
  return ok;
}

Response afterSave(Server& s, SaveTicket ticket, Response ok) {
  Response r;
  // `ok` is moved out when this runs, so it may run only once, and `s` must outlive it.
  r.pending = [&s, ticket, ok = std::move(ok)](std::function<void(Response)> deliver) mutable {
    whenSaved(s, ticket, [ok = std::move(ok), deliver = std::move(deliver)](const std::string& error) mutable {
      deliver(error.empty() ? std::move(ok) : savedLater(std::move(ok)));
    });
  };
  return r;
}

Response finish(Response r) {
  if (!r.pending) return r;
  std::promise<Response> final;
  auto answer = final.get_future();
  r.pending([&final](Response f) { final.set_value(std::move(f)); });
  // Blocks until the answer is delivered, which keeps `final` alive for the callback that refers
  // to it.
  return answer.get();
}

}  // namespace orvane
