// The gzip forms the build puts beside the site's assets: one for every text asset, each the
// asset's very bytes once decompressed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "../test_files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

using testing::readFile;

std::string gunzip(const fs::path& p) {
  std::string out;
  FILE* pipe = ::popen(("gzip -dc '" + p.string() + "'").c_str(), "r");
  if (!pipe) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (::pclose(pipe) != 0) out = "<gzip failed>";
  return out;
}

TEST(SiteGzip, EveryTextAssetHasAGzipFormWithItsBytes) {
  const std::set<std::string> compressed = {".html", ".js", ".css", ".svg"};
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(ORVANE_SOURCE_DIR) / "site")) {
    const fs::path& asset = entry.path();
    if (!entry.is_regular_file() || !compressed.count(asset.extension().string())) continue;
    fs::path gz = asset;
    gz += ".gz";
    ASSERT_TRUE(fs::exists(gz)) << gz;
    EXPECT_EQ(gunzip(gz), readFile(asset)) << asset;
    // Smaller, or there would be no point sending it.
    EXPECT_LT(fs::file_size(gz), fs::file_size(asset)) << asset;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace orvane
