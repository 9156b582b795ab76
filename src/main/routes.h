// The route table: one row per route, each with its whole policy (method, pattern, when it is
// registered, a step before the lock, whether the world lock is held and which session is looked
// up under it, the refusal while saves fail, where it runs, and its endpoint, whose signature
// names the record its body decodes into), and the one prologue that applies a row before its
// endpoint. Endpoints keep only their
// own logic (endpoints.h); the router (router.h) matches requests to rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "main/api.h"
#include "main/chat_input.h"
#include "world/records.h"
#include "world/server.h"

namespace orvane {

// When a route exists.
enum class Registered : uint8_t {
  Always,
  OutsideLan,  // LAN mode off
  WithSite,    // LAN mode off and a site folder given
};

// The session looked up, with the world lock held, before the endpoint runs.
enum class Session : uint8_t {
  None,
  Player,  // the game lookup: ban, block, pause and the request limit apply
  Admin,   // the admin lookup: administrators only, not counted
  Reader,  // the game lookup, counted in the player's read allowance instead of the game's
};

// Where a route's answer is made.
enum class Runs : uint8_t {
  IoThread,        // never waits: the site's files and the downloads
  Pool,            // may wait (world lock, password hash, world-file write)
  IoWhenLockFree,  // holds the lock only for microseconds: on the I/O thread when the lock is
                   // free at once, else on the pool
};

// The two folders the file routes read.
struct Folders {
  std::string site;       // empty: no site routes
  std::string downloads;
};

struct Route;

// One request on its way through its route: what the prologue found for the endpoint.
struct Call {
  const Request& req;
  const Route& route;
  const Folders& folders;
  // The session's player or administrator; set with the world lock held, null for Session::None.
  Player* player = nullptr;
  // What the step before the lock hands on: a new password hashed outside the lock, and the
  // hashing slot it took, given back when the call ends (after the endpoint, before the answer
  // is sent or its save has ended).
  std::string hashed{};
  std::optional<Slots::Hold> slot{};
};

// An endpoint's own logic, run once the prologue has passed, given the record its route's body
// decoded into when it takes one: the endpoint's signature names that record, and the prologue
// decodes the body into it (so a row cannot decode a record its endpoint does not take). The
// server comes apart from the call so that an endpoint's lock annotation can name it
// (REQUIRES(s.mu)).
template <class... Body>
using EndpointOf = Response (*)(Server& s, Call& c, const Body&... body);
// A step before the lock, given the same record as its row's endpoint: an answer ends the request
// there.
template <class... Body>
using BeforeOf = std::optional<Response> (*)(Server& s, Call& c, const Body&... body);

// One alternative per request record (request_fields.h) and one for no body, after `Extra`.
template <template <class...> class Of, class... Extra>
using ForEachBody = std::variant<Extra..., Of<>, Of<Credentials>, Of<stateInput>, Of<Action>,
                                 Of<AdminInput>, Of<ChatInput>, Of<ChatAdminInput>>;

// Any endpoint, as its function.
using Endpoint = ForEachBody<EndpointOf>;
// Any step before the lock, or nullptr for none.
using Before = ForEachBody<BeforeOf, std::nullptr_t>;

// One row of the route table. Invariants: a row with a session holds the lock; only a Pool row
// has a step before the lock (that step may wait).
struct Route {
  std::string_view method;   // "GET" also answers HEAD
  std::string_view pattern;  // "/assets/" covers everything below; "/{$}" is the root path only
  Registered registered;
  Before before;             // nullptr: none
  bool locked;               // the endpoint runs with the world lock held
  Session session;
  bool refusesWhileSavesFail;  // 503 before anything changes while the last save failed
  Runs runs;
  Endpoint endpoint;         // its signature says which record the body decodes into, first

  // Whether the row has a step before the lock.
  constexpr bool hasBefore() const { return before.index() != 0; }
  // Whether the row reads a request body.
  constexpr bool decodesBody() const { return endpoint.index() != 0; }
  // Whether the step before the lock, if any, takes the same record as the endpoint (Before
  // lists the records in Endpoint's order, after nullptr).
  constexpr bool beforeMatchesEndpoint() const {
    return before.index() == 0 || before.index() == endpoint.index() + 1;
  }
};

// Every route, in the order of registration (which is also the order of matching).
std::span<const Route> routeTable();

// Applies `row`'s policy and runs its endpoint; the answer has no security headers yet. With
// mayWait false (on an I/O thread) it gives no answer, and has changed nothing, when answering
// would wait: for a Pool row at once, for an IoWhenLockFree row when the lock is taken.
std::optional<Response> answerRoute(Server& s, const Route& row, const Request& req,
                                    const Folders& folders, bool mayWait);

// Runs `endpoint` under the policy of the first row that names it, waiting where needed, for a
// request that is taken to have reached that row: for tests and tools without the router.
Response call(Server& s, Endpoint endpoint, const Request& req, const Folders& folders = {});

}  // namespace orvane
