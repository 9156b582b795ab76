// The process's one logger: lines on standard error prefixed by the local
// "YYYY/MM/DD HH:MM:SS ". No levels. Never pass a password, hash or token to it.
#pragma once

#include <string_view>

namespace orvane {

void logLine(std::string_view text);
// Logs the line and ends the process with status 1.
[[noreturn]] void fatal(std::string_view text);

}  // namespace orvane
