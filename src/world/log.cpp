#include "world/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace orvane {

void logLine(std::string_view text) {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char prefix[32];
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // One write per line so that lines from different threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view text) {
  logLine(text);
  std::exit(1);
}

}  // namespace orvane
