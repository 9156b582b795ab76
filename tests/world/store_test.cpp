/*
 * Opens and saves worlds in a real folder on disk. openServer builds a Server from world.json or
 * from defaults, save encodes the world and passes the bytes to the server's replaceable
 * writeFile, and atomicWrite and atomicRewrite bring bytes into place through a ".tmp" name. The
 * dirty flag ties the steps together: a test sets it after changing the world, and it must stay
 * set until a save has succeeded. Failures are produced in two ways, by swapping writeFile for a
 * failing function and by arranging folders or limits so that the system call itself fails.
 */
#include "expedition/expedition.h"
#include "world/store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "world/world_file.h"
#include "../test_files.h"

namespace orvane {
namespace {

using testing::readFile;
using testing::writeFile;

namespace fs = std::filesystem;

// Every test gets a temporary root of its own, so files left by one test cannot influence another.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::makeTempFolder("orvane_store_");
    // A fatal failure in SetUp makes gtest skip the test body. With an empty root_, path() would
    // give names relative to the working directory.
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string path(const std::string& name) const { return (root_ / name).string(); }

  // Opens a server over a data folder holding `text` as world.json.
  std::unique_ptr<Server> openWith(const std::string& text, Status& error) {
    // Existing folders are no error here, so a test may call openWith repeatedly; each call
    // replaces world.json.
    fs::create_directories(root_ / "data");
    writeFile(path("data/world.json"), text);
    return openServer(path("data"), false, error);
  }

  fs::path root_;
};

TEST_F(StoreTest, OpenCreatesTheFolderAndADefaultWorld) {
  Status error;
  auto s = openServer(path("a/b/data"), true, error);
  ASSERT_NE(s, nullptr) << error.text();
  EXPECT_EQ(error.text(), "");
  struct stat st {};
  ASSERT_EQ(stat(path("a/b/data").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask keeps the group and other bits: mode 0700 leaves 0, while 0750 would leave 050 and
  // fail.
  EXPECT_EQ(st.st_mode & 0077, 0u);  // owner only
  EXPECT_EQ(s->file, path("a/b/data/world.json"));
  EXPECT_TRUE(s->lan);
  EXPECT_FALSE(s->dirty);
  EXPECT_GE(s->world.Seed, 1);
  EXPECT_LE(s->world.Seed, 1000000000);
  EXPECT_TRUE(s->world.Multiplayer);
  EXPECT_TRUE(s->world.Players.empty());
  EXPECT_FALSE(fs::exists(s->file));  // the process entry writes it
}

TEST_F(StoreTest, OpenFailsWhenTheFolderIsAFile) {
  writeFile(path("data"), "x");
  Status error;
  EXPECT_EQ(openServer(path("data"), false, error), nullptr);
  // The folder error as the system gives it, its reason in lower case like every file error
  // in the log.
  EXPECT_EQ(error.text(), "mkdir " + path("data") + ": not a directory");
}

TEST_F(StoreTest, ReadErrorIsReturnedAsIs) {
  fs::create_directories(root_ / "data/world.json");  // a folder cannot be read as a file
  Status error;
  EXPECT_EQ(openServer(path("data"), false, error), nullptr);
  EXPECT_EQ(error.text(), "read " + path("data/world.json") + ": is a directory");
}

TEST_F(StoreTest, BrokenFilesAreRefusedAndLeftAlone) {
  // The 200000 open brackets must end in an error and not exhaust the stack. The last text is
  // built with a length of 4 because it starts with a NUL byte, where a plain C string would end.
  const std::pair<const char*, std::string> cases[] = {
      {"empty file", ""},
      {"truncated", R"({"seed":5,"players":{"bob":{"login":"b)"},
      {"wrong type", R"({"seed":"five"})"},
      {"wrong nested type", R"({"players":{"bob":{"units":[{"hp":true}]}}})"},
      {"top-level list", "[1,2]"},
      {"deep nesting", std::string(200000, '[')},
      {"huge number", R"({"players":{"bob":{"x":1e999}}})"},
      {"binary garbage", std::string("\x00\xff\xfe{", 4)},
  };
  for (const auto& [label, text] : cases) {
    Status error;
    EXPECT_EQ(openWith(text, error), nullptr) << label;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.text().rfind("world.json: ", 0), 0u) << label << ": " << error.text();
    // A refused world must not be replaced by a default one: the bytes on disk stay as they were.
    EXPECT_EQ(readFile(path("data/world.json")), text) << label;
  }
}

TEST_F(StoreTest, DefaultsFillWhatTheFileLacks) {
  struct Case {
    const char* label;
    const char* text;
    bool multiplayer;
    int64_t seed;  // 0: a drawn seed
  };
  const Case cases[] = {
      {"null document", "null", true, 0},
      {"no multiplayer key", R"({"seed":12})", true, 12},
      {"no seed key", R"({"multiplayer":false})", false, 0},
      {"null players", R"({"seed":3,"players":null})", true, 3},
  };
  for (const Case& c : cases) {
    Status error;
    auto s = openWith(c.text, error);
    ASSERT_NE(s, nullptr) << c.label << ": " << error.text();
    EXPECT_EQ(s->world.Multiplayer, c.multiplayer) << c.label;
    // A drawn seed cannot be known in advance, so only its range of 1 to 1000000000 is checked.
    if (c.seed != 0) {
      EXPECT_EQ(s->world.Seed, c.seed) << c.label;
    } else {
      EXPECT_GE(s->world.Seed, 1) << c.label;
      EXPECT_LE(s->world.Seed, 1000000000) << c.label;
    }
    EXPECT_TRUE(s->world.Players.empty()) << c.label;
    // Filling in defaults does not count as a change, even when the drawn seed is not in the file
    // yet.
    EXPECT_FALSE(s->dirty) << c.label;
  }
}

TEST_F(StoreTest, SaveThenOpenGivesTheSameWorld) {
  Status error;
  auto s = openServer(path("data"), false, error);
  ASSERT_NE(s, nullptr) << error.text();
  Player p;
  p.Login = "bob";
  p.Display = "Боб <b>";
  p.pos = {12.5, 13.25};
  Unit u;
  u.Name = "a";
  u.Role = "soldier";
  u.HP = 90;
  p.Units.push_back(u);
  p.Enemy = Enemy{{1, 2}, 72, 3};
  // Not part of the saved form: the reopened player below must have 0 here, not 9.
  p.moveCredit = 9;
  s->world.Players["bob"] = p;
  s->world.Offers["id1"] = Offer{"id1", "bob", "wood", 1, "coins", 2, 3};
  s->dirty = true;
  ASSERT_EQ(save(*s).text(), "");
  EXPECT_FALSE(s->dirty);
  EXPECT_FALSE(fs::exists(s->file + ".tmp"));
  struct stat st {};
  ASSERT_EQ(stat(s->file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string first;
  ASSERT_TRUE(encodeWorld(s->world, first));
  EXPECT_EQ(readFile(s->file), first);

  auto again = openServer(path("data"), false, error);
  ASSERT_NE(again, nullptr) << error.text();
  std::string second;
  // Comparing encodings covers all written fields at once, but cannot notice a field that is never
  // written.
  ASSERT_TRUE(encodeWorld(again->world, second));
  EXPECT_EQ(second, first);
  EXPECT_EQ(again->world.Seed, s->world.Seed);
  EXPECT_EQ(again->world.Players.at("bob").moveCredit, 0);
}

TEST_F(StoreTest, FailedWriteKeepsDirtyAndTheOldFile) {
  Status error;
  auto s = openServer(path("data"), false, error);
  ASSERT_NE(s, nullptr) << error.text();
  ASSERT_EQ(save(*s).text(), "");
  const std::string before = readFile(s->file);

  s->world.Audit.push_back("changed");
  s->dirty = true;

  // An injected failure of the writer.
  FileWriter real = s->writeFile;
  // save must hand the writer's error back unchanged and leave dirty set, so that the change is
  // still known to be unsaved.
  s->writeFile = [](const std::string&, const FileBytes&) { return Status::error("disk full"); };
  EXPECT_EQ(save(*s).text(), "disk full");
  EXPECT_TRUE(s->dirty);

  // A real failure: the temporary file cannot be opened because a folder has its name.
  s->writeFile = real;
  fs::create_directory(s->file + ".tmp");
  EXPECT_NE(save(*s).text(), "");
  EXPECT_TRUE(s->dirty);
  EXPECT_EQ(readFile(s->file), before);

  // The next good save goes through and clears dirty.
  fs::remove(s->file + ".tmp");
  // The folder is empty, so fs::remove was able to delete it and free the temporary name for this
  // save.
  EXPECT_EQ(save(*s).text(), "");
  EXPECT_FALSE(s->dirty);
  EXPECT_NE(readFile(s->file).find("changed"), std::string::npos);
}

TEST_F(StoreTest, NonFiniteRealFailsWithoutWriting) {
  Status error;
  auto s = openServer(path("data"), false, error);
  ASSERT_NE(s, nullptr) << error.text();
  // Counts calls of the writer. It must still be 0 after the three saves, which shows that
  // encoding finishes, or fails, before any byte is handed over.
  int writes = 0;
  s->writeFile = [&](const std::string&, const FileBytes&) {
    ++writes;
    return Status();
  };
  const std::pair<double, const char*> cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {HUGE_VAL, "json: unsupported value: +Inf"},
      {-HUGE_VAL, "json: unsupported value: -Inf"},
  };
  for (const auto& [value, text] : cases) {
    Player p;
    p.Units.resize(1);
    p.Units[0].Goal.Z = value;
    // Replaces the player of the previous case, so the world holds just one bad real at a time.
    s->world.Players["bob"] = p;
    s->dirty = true;
    EXPECT_EQ(save(*s).text(), text);
    EXPECT_TRUE(s->dirty);
  }
  EXPECT_EQ(writes, 0);
}

TEST_F(StoreTest, FailedSaveIsLoggedAndRefusesUntilTheNextGoodOne) {
  Status error;
  auto s = openServer(path("data"), false, error);
  ASSERT_NE(s, nullptr) << error.text();
  s->writeFile = [](const std::string&, const FileBytes&) { return Status::error("no space"); };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(save(*s).text(), "no space");
  // Ends the capture begun before the save; gtest allows only one capture of stderr at a time.
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s->dirty);
  EXPECT_TRUE(s->saveFailed);
  // Searched for, not compared, so the log line may carry other text in front of the message.
  EXPECT_NE(log.find("save world: no space\n"), std::string::npos) << log;

  std::string written;
  s->writeFile = [&](const std::string& file, const FileBytes& bytes) {
    EXPECT_EQ(file, s->file);
    // Joined into a string that belongs to the test, so the bytes can be examined after save has
    // returned.
    written = bytes.joined();
    return Status();
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(save(*s).text(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(s->dirty);
  EXPECT_FALSE(s->saveFailed);
  EXPECT_EQ(written.back(), '\n');
}

TEST_F(StoreTest, AtomicWriteReplacesWholeFiles) {
  const std::string file = path("w.json");
  writeFile(file, "old");
  EXPECT_EQ(atomicWrite(file, "new content\n").text(), "");
  EXPECT_EQ(readFile(file), "new content\n");
  EXPECT_FALSE(fs::exists(file + ".tmp"));

  // A stale temporary file from a failed save is overwritten.
  writeFile(file + ".tmp", "stale stale stale stale");
  // The stale text has 23 bytes and the new one has 1. Without truncation the result would be "x"
  // followed by 22 old bytes.
  EXPECT_EQ(atomicWrite(file, "x").text(), "");
  EXPECT_EQ(readFile(file), "x");

  // A missing folder fails and creates nothing.
  std::string err = atomicWrite(path("nope/w.json"), "y").text();
  // The error names the temporary file because that is the first one opened.
  EXPECT_EQ(err, "open " + path("nope/w.json.tmp") + ": no such file or directory");
}

TEST_F(StoreTest, FailedAtomicWriteLeavesNoTemporaryFile) {
  const std::string file = path("w.json");
  writeFile(file, "old");

  // The rename fails: a folder that is not empty stands where the file should go.
  const std::string folder = path("taken.json");
  fs::create_directories(folder + "/inside");
  EXPECT_NE(atomicWrite(folder, "new").text(), "");
  EXPECT_FALSE(fs::exists(folder + ".tmp"));

  // The write fails half-way: the process may not write files larger than 4 bytes.
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG; by default the signal would
  // end the test process.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Starts from the old limits so that only the soft one changes. Lowering the hard limit could
  // not be undone without privileges.
  rlimit small = old;
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string err = atomicWrite(file, "longer than four bytes").text();
  // In pieces, the limit falls within one: the write goes on from there and then fails.
  const std::string_view pieces[] = {"lo", "nger than", "", " four bytes"};
  // The pieces hold 2, 9, 0 and 11 bytes, so a limit of 4 falls after "ng" in the second. The
  // writer has to resume at "er than" and then report the failure.
  std::string piecesErr = atomicWrite(file, FileBytes(pieces)).text();
  // Restored before the checks, because a failing check prints, and output sent to a file would
  // meet the same limit.
  setrlimit(RLIMIT_FSIZE, &old);
  for (const std::string& e : {err, piecesErr}) {
    EXPECT_EQ(e.rfind("write " + file + ".tmp: ", 0), 0u) << e;
  }
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  EXPECT_EQ(readFile(file), "old");
}

TEST_F(StoreTest, AFileInPiecesIsWrittenInOrder) {
  // Enough pieces for several writev calls, some of them empty, of many lengths.
  std::vector<std::string> many;
  // Lengths run from 0 to 6, so every seventh piece is empty, and the letter changes with each
  // piece so that a lost or misplaced one shows. 1500 pieces exceed the 1024 that Linux takes in
  // one writev.
  for (int i = 0; i < 1500; ++i) many.push_back(std::string(size_t(i % 7), char('a' + i % 26)));
  // The first two cases hold no bytes at all and must give an empty file, not an error.
  std::vector<std::vector<std::string>> cases = {
      {}, {"", "", ""}, {"one"}, {"{", "\"a\":1", ",", "\"b\":2", "}", "\n"}, many};
  const std::string file = path("w.json");
  for (const auto& strings : cases) {
    // The views point into strings, which must stay unchanged until the write is done.
    std::vector<std::string_view> pieces(strings.begin(), strings.end());
    std::string whole;
    for (const auto& s : strings) whole += s;
    ASSERT_EQ(atomicRewrite(file, FileBytes(pieces)).text(), "");
    EXPECT_EQ(readFile(file), whole) << strings.size() << " pieces";
  }
}

TEST_F(StoreTest, RewriteKeepsTheReplacedFileWholeUntilItIsRetired) {
  const std::string file = path("w.json");
  const std::string old = file + ".old";
  ASSERT_EQ(atomicRewrite(file, "first").text(), "");
  EXPECT_FALSE(fs::exists(old));  // nothing was replaced
  // A reader that opened the file before the next write reads the old bytes whole, from its
  // second name too, until that is retired.
  std::ifstream reader(file, std::ios::binary);
  ASSERT_EQ(atomicRewrite(file, "second, longer").text(), "");
  EXPECT_EQ(readFile(file), "second, longer");
  EXPECT_EQ(readFile(old), "first");
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  retireReplaced(file);
  EXPECT_FALSE(fs::exists(old));
  std::stringstream seen;
  // Both names of the first file are gone by now; the open stream alone keeps its content alive.
  seen << reader.rdbuf();
  EXPECT_EQ(seen.str(), "first");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A leftover second name (a crash between a write and its retiring) is replaced.
  writeFile(old, "stale");
  ASSERT_EQ(atomicRewrite(file, "third").text(), "");
  EXPECT_EQ(readFile(old), "second, longer");

  // A failed write replaces nothing and keeps no second name.
  retireReplaced(file);
  // A folder that is not empty takes the temporary name, so it can neither be opened for writing
  // nor be removed like an empty one.
  fs::create_directories(file + ".tmp/inside");
  EXPECT_EQ(atomicRewrite(file, "fourth").text(), "open " + file + ".tmp: is a directory");
  EXPECT_EQ(readFile(file), "third");
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace orvane
