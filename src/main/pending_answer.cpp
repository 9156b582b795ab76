/*
 * Builds answers that are completed when a save ends, and delivers them by callback or by
 * blocking. afterSave stores a function in `pending`, settle runs it, and finish wraps settle in a
 * promise.
 */
#include "main/pending_answer.h"

#include <future>

namespace orvane {

Response saveRefusal() { return reject(503, "Не удалось сохранить игру, попробуйте позже"); }

Response savedLater(Response ok) {
  ok.status = 202;
  return ok;
}

Response afterSave(Server& s, SaveTicket ticket,
                   std::function<Response(const Status& saved)> finalOf) {
  Response r;
  // Moves finalOf out when it runs, so it can be called just once. The Server is held by
  // reference.
  r.pending = [&s, ticket, finalOf = std::move(finalOf)](Deliver deliver) mutable {
    whenSaved(s, ticket, [finalOf = std::move(finalOf), deliver = std::move(deliver)](
                             const Status& saved) mutable { deliver(finalOf(saved)); });
  };
  return r;
}

Response afterSave(Server& s, SaveTicket ticket, Response ok) {
  // Each saved answer is moved out here, which relies on this function running once.
  return afterSave(s, ticket, [ok = std::move(ok)](const Status& saved) mutable {
    return saved.ok() ? std::move(ok) : savedLater(std::move(ok));
  });
}

void settle(Response r, const Deliver& to) {
  if (!r.pending) return to(std::move(r));
  r.pending(to);
}

Response finish(Response r) {
  if (!r.pending) return r;
  std::promise<Response> final;
  auto answer = final.get_future();
  // The callback may run on another thread and refers to the local promise; get() below keeps this
  // frame alive until the answer is set.
  settle(std::move(r), [&final](Response f) { final.set_value(std::move(f)); });
  return answer.get();
}

}  // namespace orvane
