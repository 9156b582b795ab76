// A fresh folder under the system's temporary folder (TMPDIR when set), for tests that need
// real files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::testing {

// Creates <temporary folder>/<prefix>XXXXXX (mode 700) and returns it; empty on failure.
inline std::filesystem::path makeTempFolder(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace orvane::testing
