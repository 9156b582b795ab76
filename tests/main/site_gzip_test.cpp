// The site as it ships, which the build makes from site/ into the build folder: every file its
// pages load is there with the gzip form the server sends, nothing else ships, and the source
// tree holds no gzip forms of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../test_files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

using testing::readFile;

const fs::path kSite = ORVANE_SITE_DIR;
const std::set<std::string> kTextKinds = {".html", ".js", ".css", ".svg"};

// What the command writes on its standard output; "<failed>" when it fails.
std::string output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "<failed>";
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (::pclose(pipe) != 0) out = "<failed>";
  return out;
}

// What is wrong with a text file's gzip form, or "": a form must hold the file's very bytes and
// be smaller (or there would be no point sending it); a file without one must not shrink.
std::string gzipProblem(const fs::path& asset) {
  fs::path gz = asset;
  gz += ".gz";
  if (!fs::exists(gz)) {
    if (output("gzip -9nc '" + asset.string() + "'").size() < fs::file_size(asset)) {
      return "no gzip form, though gzip makes it smaller";
    }
    return "";
  }
  if (output("gzip -dc '" + gz.string() + "'") != readFile(asset)) return "gzip form of other bytes";
  if (fs::file_size(gz) >= fs::file_size(asset)) return "gzip form not smaller";
  return "";
}

TEST(SiteGzip, EveryTextAssetHasAGzipFormWithItsBytesWhereThatIsSmaller) {
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kSite)) {
    const fs::path& asset = entry.path();
    if (!entry.is_regular_file() || !kTextKinds.count(asset.extension().string())) continue;
    EXPECT_EQ(gzipProblem(asset), "") << asset;
    ++checked;
  }
  EXPECT_GT(checked, 3);
}

// Every asset the pages name, and those named by what they load (modules, chunks, modules loaded
// later, the worker), followed to the end: a name without its file is a page that breaks.
TEST(SiteGzip, EveryFileThePagesLoadShipsWithItsGzipFormAndNothingElseShips) {
  const std::regex named(R"(["'](?:\./|/assets/)([A-Za-z0-9_.-]+)["'])");
  std::set<std::string> loaded;
  std::vector<std::string> queue;
  for (const char* page : {"index.html", "admin.html"}) {
    ASSERT_TRUE(fs::exists(kSite / page)) << page;
    EXPECT_EQ(gzipProblem(kSite / page), "") << page;
    const std::string html = readFile(kSite / page);
    for (std::sregex_iterator m(html.begin(), html.end(), named), end; m != end; ++m) {
      if (loaded.insert((*m)[1]).second) queue.push_back((*m)[1]);
    }
  }
  while (!queue.empty()) {
    const std::string name = queue.back();
    queue.pop_back();
    const fs::path asset = kSite / "assets" / name;
    ASSERT_TRUE(fs::exists(asset)) << name << " is loaded but not shipped";
    EXPECT_EQ(gzipProblem(asset), "") << name;
    if (asset.extension() != ".js" && asset.extension() != ".css") continue;
    const std::string text = readFile(asset);
    for (std::sregex_iterator m(text.begin(), text.end(), named), end; m != end; ++m) {
      if (loaded.insert((*m)[1]).second) queue.push_back((*m)[1]);
    }
  }
  // The pages and their first modules keep their paths; the later parts are files of their own.
  for (const char* name : {"start.js", "game.js", "admin.js", "style.css", "icon.svg", "chat.js"}) {
    EXPECT_TRUE(loaded.count(name)) << name << " is not loaded";
  }
  // The modules the bundles took in (and chunks of an older build) do not ship beside them.
  for (const auto& entry : fs::directory_iterator(kSite / "assets")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".gz") continue;
    EXPECT_TRUE(loaded.count(name)) << name << " ships but no page loads it";
  }
}

TEST(SiteGzip, TheSourceTreeHoldsNoGzipForms) {
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(ORVANE_SOURCE_DIR) / "site")) {
    EXPECT_NE(entry.path().extension().string(), ".gz") << entry.path() << " (the build removes them)";
  }
}

}  // namespace
}  // namespace orvane
