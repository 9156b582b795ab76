// The program's entry: the command line, the start order, the maintenance timer, signals and the
// final save.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "main/http_server.h"

namespace orvane {

struct Flags {
  std::string addr = ":3000";
  std::string data = "data";
  std::string site;
  std::string downloads = "downloads";
  bool lan = false;
  std::string createAdmin;
  std::string restore;
  bool version = false;
  // Whether -downloads was given: its default folder may be missing, a named one may not.
  bool downloadsGiven = false;
};

// The settings of the serving road that the flags alone can be checked for, before anything
// starts: the listening address (port 0 allowed: any free port), the site folder when given and
// the downloads folder when given explicitly (neither is served in LAN mode, so neither is
// checked there), and flags that exclude each other. Returns one line per fault, naming the flag,
// its value and what is wrong; empty when all are good (the process exits 2 otherwise).
std::string checkSettings(const Flags& flags);

// The address the banner names: `addr` as given, except that port 0 (any free port) is replaced by
// the port actually taken, so that whoever started the process can read where it listens.
std::string boundAddress(const std::string& addr, uint16_t port);

// The usage text: "Usage of orvane:" and each flag with its help text and non-empty default.
std::string usageText();

// Parses the arguments after the program name: one or two dashes, the value after "=" or as the
// next argument, `lan` a switch; "--" or the first argument that is not a flag ends the flags.
// Returns -1 when the process goes on with `flags`; otherwise the exit status (0 after a help
// request, 2 after an error) and `output` holds what goes to standard error.
int parseFlags(const std::vector<std::string>& args, Flags& flags, std::string& output);

// The maintenance ticker's rule once a tick has been handled at `now`: every tick time in
// `schedule`, `schedule + every`, ... that has passed is used up; the first of them waits and is
// returned (it runs at once), the others are dropped. `schedule` ends at the next tick to come.
std::optional<std::chrono::steady_clock::time_point> passedTicks(
    std::chrono::steady_clock::time_point& schedule, std::chrono::steady_clock::time_point now,
    std::chrono::steady_clock::duration every);

// The whole process: parses the command line and checks the settings (status 2 on a bad one),
// prepares and locks the data folder, then restores a backup, or opens the world and either
// provisions an administrator or serves HTTP with `limits` until SIGINT/SIGTERM. Returns the exit
// status: 1 when the final save failed; fatal start-up errors end the process with status 1 from
// inside.
int runProcess(int argc, char** argv, const HttpLimits& limits = {});

}  // namespace orvane
