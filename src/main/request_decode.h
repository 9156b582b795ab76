// Strict reading of JSON request bodies into the request records.
#pragma once

#include "world/records.h"

namespace orvane {

struct Request;
struct Response;

// Reads a JSON request body strictly into a record: one JSON value of at most 8192 bytes, keys
// matched to the record's keys without regard to case (foldRequestKey), no unknown key, no wrong
// type, nothing after the value but white space. Broken UTF-8 inside strings reads as U+FFFD.
// On failure fills `error` with 400 "Некорректный запрос" (asking to close the connection when
// the body was too long to read whole), leaves `out` untouched and returns false.
bool decode(const Request& req, stateInput& out, Response& error);
bool decode(const Request& req, Action& out, Response& error);
bool decode(const Request& req, AdminInput& out, Response& error);
bool decode(const Request& req, Credentials& out, Response& error);

}  // namespace orvane
