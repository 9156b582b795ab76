// POST /api/action: one player action, answered with a refusal or, once the change is on disk,
// with the fresh snapshot.
#include "actions/actions.h"
#include "main/endpoints.h"
#include "world/store.h"

namespace orvane {

Response action(Server& s, Call& c, const Action& in) {
  Player* p = c.player;
  const int64_t now = s.unixNow();
  Outcome out = apply(s, *p, now, in);
  // A refusal is not activity and changes nothing, so there is nothing to save.
  if (!out.error.empty()) return reject(400, out.error);
  p->LastSeen = now;
  p->changed();
  const SaveTicket ticket = persist(s);
  return afterSave(s, ticket, sendState(s, *p, out.notice));
}

}  // namespace orvane
