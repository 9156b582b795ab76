// Answers that wait for the save of their change, in one place: how one is made (afterSave), how
// a layer on its way out adds to it (whenFinal), how the HTTP layer delivers it (settle) and how a
// caller that may block waits for it (finish); and the two answers of a failed save.
//
// A pending answer is a Response whose `pending` is set (its other fields are unused). Its life:
//  - It is made with the world lock held by an endpoint that has just called persist(); it holds
//    a reference to the Server, which must outlive it.
//  - It is settled at most once, after the world lock has been released (settle or finish). The
//    Deliver given is then called exactly once with the final answer: at once on the settling
//    thread when that save has already ended, else later on the save writer's thread. Whatever
//    the Deliver refers to must stay alive until that call (the HTTP layer's worker-pool bridge
//    keeps its connection's I/O context for it, and drain() waits for it).
//  - One that is dropped unsettled loses only its answer: the change is in memory already and the
//    save goes on.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "main/api.h"
#include "world/server.h"
#include "world/store.h"

namespace orvane {

// Takes the final answer of a pending one. Must be quick: it may run on the save writer's thread.
using Deliver = std::function<void(Response)>;

// The refusal of every change while saves fail: nothing was changed, so it may be tried again.
Response saveRefusal();
// The answer to a change that was made but whose save failed: the change stays in memory and
// goes out with the next successful save, so its success answer is sent with status 202
// ("accepted, not yet on disk"). It must not read as a refusal: a retry would make it twice.
Response savedLater(Response ok);

// A pending answer whose final one is finalOf(saved), once the save of `ticket` has ended (saved
// ok when it reached the disk). `finalOf` runs without the world lock and may take it.
Response afterSave(Server& s, SaveTicket ticket,
                   std::function<Response(const Status& saved)> finalOf);
// `ok`, sent once the save of `ticket` has reached the disk; savedLater(ok) if that save failed.
Response afterSave(Server& s, SaveTicket ticket, Response ok);

// Runs `also(Response&)` on the final answer of `r`: at once when `r` is not pending, else when
// its final answer is known, before it is delivered.
template <class Also>
void whenFinal(Response& r, Also also) {
  if (!r.pending) {
    also(r);
    return;
  }
  r.pending = [inner = std::move(r.pending), also = std::move(also)](Deliver deliver) mutable {
    inner([also = std::move(also), deliver = std::move(deliver)](Response final) mutable {
      also(final);
      deliver(std::move(final));
    });
  };
}

// Hands the final answer of `r` to `to`: at once when `r` is not pending, else as described at
// the top. An exception from making a pending answer's final one reaches the caller only when it
// is thrown on this thread.
void settle(Response r, const Deliver& to);

// Waits for the final answer of `r`; for callers that may block (tests, tools).
Response finish(Response r);

}  // namespace orvane
