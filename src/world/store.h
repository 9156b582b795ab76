// The world store: the World in memory and in <data>/world.json.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "world/server.h"

namespace orvane {

// The default world: the given seed, Multiplayer on, everything else empty.
World newWorld(int64_t seed);

// Creates the data folder (mode 700, parents too), draws a seed, loads world.json over the
// default world when it exists, and repairs it (normalize). On failure returns null and sets
// `error`: the folder or read error as is, or "world.json: " + the parser's reason.
std::unique_ptr<Server> openServer(const std::string& dataFolder, bool lan, std::string& error);

// Writes the whole world to server.file through server.writeFile; on success clears dirty.
// Returns the error text, empty on success. Call with the lock held (or before serving).
std::string save(Server& server);
// Sets dirty, saves, and logs "save world: <error>" on failure.
void persist(Server& server);

// A file system error as the log lines carry it: "<op> <path>: <reason in lower case>".
std::string systemError(std::string_view op, const std::string& path, int err);
// The system's reason for errno `err`, in lower case ("permission denied").
std::string errnoText(int err);

// The default FileWriter: <path>.tmp (mode 600), write, fsync, close, rename over path, fsync
// the folder. On any failure the old file is untouched.
std::string atomicWrite(const std::string& path, std::string_view bytes);

}  // namespace orvane
