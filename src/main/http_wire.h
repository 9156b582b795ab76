// The bytes of an answer as the HTTP layer writes them: the status line, the header block with the
// fields that belong to this layer (Date, Content-Length, Connection), and the server's own
// answers (a raw refusal of a request it could not take, the 500 of a failed handler).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "main/api.h"

namespace orvane {

// True when an answer of this status carries a body (and so a Content-Length).
bool bodyAllowed(int status);

// The header block of an answer, blank line included: the handler's headers sorted by name
// (a stable sort: fields of one name keep their order), without any Content-Length, Connection,
// Date or Transfer-Encoding of the handler's; then Date, Content-Length (when the status allows a
// body) and Connection ("close", or "keep-alive" for a kept HTTP/1.0 connection).
std::string headerBlock(int version, const Response& r, uint64_t length, bool close);

// The whole answer to a request the server could not take, for a status text such as
// "400 Bad Request": that text is also the body, and the connection ends after it.
std::string rawErrorAnswer(std::string_view statusText);

// The answer to a request whose handler failed; it ends the connection.
Response internalError();

}  // namespace orvane
