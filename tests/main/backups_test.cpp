/*
 * Runs Backups against a real world file in a temporary folder, checking results on disk by name,
 * inode and content. The fixture opens a server and saves once, since make needs a world file to
 * back up; tests then change the world, save again and compare. The moment of each backup is
 * passed in, so names and rotation can be predicted without waiting. An empty error text means
 * success throughout.
 */
#include "main/backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "../test_files.h"
#include "expedition/expedition.h"
#include "world/store.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

Time at(int64_t unix) { return Time{} + std::chrono::seconds(unix); }

using testing::readFile;

// Two names with the same inode number on one file system are the same file, which is how the
// tests tell a hard link from a copy. A failed stat gives 0, so two missing files would compare as
// equal.
ino_t inode(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The time is written in UTC to the second with fixed-width fields, so sorting names as text also
// sorts them by age.
TEST(BackupName, IsTheMomentInUtc) {
  struct Case {
    int64_t unix;
    const char* name;
  } cases[] = {
      {0, "world-19700101T000000Z.json"},
      {1'700'000'000, "world-20231114T221320Z.json"},
      {1'709'647'620, "world-20240305T140700Z.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backupName(at(c.unix)), c.name);
    EXPECT_TRUE(isBackupName(c.name)) << c.name;
  }
  // Rotation removes only files of exactly that form.
  for (const char* other :
       {"world.json", "world-20240305T140700Z.json.tmp", "world-2024030T140700Z.json",
        "world-20240305X140700Z.json", "world-2024030aT140700Z.json", "notes.txt"}) {
    EXPECT_FALSE(isBackupName(other)) << other;
  }
}

// A data folder with a real world saved in it, and its backups folder.
class BackupsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so tests may use server_ without
  // checking it.
  void SetUp() override {
    root_ = testing::makeTempFolder("orvane_backups_");
    ASSERT_FALSE(root_.empty());
    Status error;
    server_ = openServer(root_.string(), false, error);
    ASSERT_TRUE(server_) << error.text();
    ASSERT_EQ(save(*server_).text(), "");
  }
  void TearDown() override {
    // The writer removes the file a save replaced after answering it: stop it before the folder
    // goes.
    server_.reset();
    fs::remove_all(root_);
  }

  fs::path world() const { return root_ / "world.json"; }
  fs::path folder() const { return root_ / "backups"; }
  // A set makes the comparison independent of the order in which the directory is listed. The
  // iterator throws if the folder doesn't exist.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder())) out.insert(e.path().filename().string());
    return out;
  }
  // Loads a backup the way the server would load its world file.
  int64_t seedOf(const fs::path& backup) {
    // The backup is copied into a folder of its own under the name world.json, so loading it can't
    // touch the files of the running server.
    fs::path other = root_ / ("load-" + backup.filename().string());
    fs::create_directories(other);
    fs::copy_file(backup, other / "world.json");
    Status error;
    auto s = openServer(other.string(), false, error);
    EXPECT_TRUE(s) << backup << ": " << error.text();
    return s ? s->world.Seed : -1;
  }

  fs::path root_;
  std::unique_ptr<Server> server_;
};

TEST_F(BackupsTest, CopiesAppearRotateToTheKeptCountAndEachLoadsAsAWorld) {
  Backups b(world().string(), folder().string(), 3);
  // Five hourly backups start at 22:13:20 UTC on 14 November and end at 02:13:20 on the 15th. With
  // three kept, those of 22:13 and 23:13 are rotated away.
  for (int64_t t = 1'700'000'000; t < 1'700'000'000 + 5 * 3600; t += 3600) {
    // The backup comes before the new player is saved, so the first holds none of the added
    // players and the fifth holds four.
    ASSERT_EQ(b.make(at(t)).text(), "");
    // A changed world between backups, saved the usual way.
    server_->world.Players["p" + std::to_string(t)].Login = "p" + std::to_string(t);
    ASSERT_EQ(save(*server_).text(), "");
  }
  EXPECT_EQ(names(),
            (std::set<std::string>{"world-20231115T001320Z.json", "world-20231115T011320Z.json",
                                   "world-20231115T021320Z.json"}));
  for (const auto& name : names()) EXPECT_EQ(seedOf(folder() / name), server_->world.Seed) << name;
  // Each backup kept the world of its moment: the newest holds four players, not five.
  Status error;
  fs::path last = root_ / "last";
  fs::create_directories(last);
  fs::copy_file(folder() / "world-20231115T021320Z.json", last / "world.json");
  EXPECT_EQ(openServer(last.string(), false, error)->world.Players.size(), 4u);
}

TEST_F(BackupsTest, ABackupIsAHardLinkThatALaterSaveLeavesAlone) {
  Backups b(world().string(), folder().string(), 48);
  ASSERT_EQ(b.make(at(1'700'000'000)).text(), "");
  fs::path backup = folder() / "world-20231114T221320Z.json";
  EXPECT_EQ(inode(backup), inode(world()));
  std::string before = readFile(backup);

  server_->world.Multiplayer = false;
  ASSERT_EQ(save(*server_).text(), "");
  // A save must put a new file in place of the old one. Writing into the existing file would
  // change the backup too, since both names lead to the same data.
  EXPECT_NE(inode(backup), inode(world()));
  EXPECT_EQ(readFile(backup), before);
  EXPECT_NE(readFile(world()), before);
  // The backups folder is open to its owner only, mode 0700.
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(BackupsTest, WhereLinksAreRefusedTheFileIsCopied) {
  // These are the errors with which a system says it can't link here, for example EXDEV for a
  // folder on another file system. They call for a copy, not a failed backup.
  for (int refusal : {EXDEV, EPERM, EMLINK, EOPNOTSUPP}) {
    // Each pass uses the same moment and so the same name; without this the backup of the previous
    // pass would still be there.
    fs::remove_all(folder());
    Backups b(world().string(), folder().string(), 48);
    // Stands in for the system's link call and reports the error number as its result, so no
    // special file system is needed.
    b.link = [refusal](const std::string&, const std::string&) { return refusal; };
    ASSERT_EQ(b.make(at(1'700'000'000)).text(), "") << refusal;
    fs::path backup = folder() / "world-20231114T221320Z.json";
    EXPECT_NE(inode(backup), inode(world())) << refusal;
    EXPECT_EQ(readFile(backup), readFile(world())) << refusal;
    EXPECT_EQ(names(), std::set<std::string>{backup.filename().string()})
        << "no temporary file left";
  }
}

// With one backup kept, the third call replaces the one from 22:13:20. The other two files don't
// count towards the limit, even though one begins with "world-" and ends in ".json".
TEST_F(BackupsTest, TheSameSecondTwiceKeepsTheFirstAndOtherFilesAreNeverRotated) {
  fs::create_directories(folder());
  std::ofstream(folder() / "notes.txt") << "mine";
  std::ofstream(folder() / "world-before-upgrade.json") << "{}";
  Backups b(world().string(), folder().string(), 1);
  ASSERT_EQ(b.make(at(1'700'000'000)).text(), "");
  // A second backup within the same second maps to a name already taken, and this counts as
  // success.
  ASSERT_EQ(b.make(at(1'700'000'000)).text(), "");
  ASSERT_EQ(b.make(at(1'700'000'001)).text(), "");
  EXPECT_EQ(names(), (std::set<std::string>{"notes.txt", "world-before-upgrade.json",
                                            "world-20231114T221321Z.json"}));
}

TEST_F(BackupsTest, AFolderThatCannotBeWrittenIsReportedAndTheWorldFileStays) {
  // A plain file where the folder should be defeats even root.
  std::ofstream(folder()) << "not a folder";
  std::string world0 = readFile(world());
  Backups b(world().string(), folder().string(), 48);
  std::string error = b.make(at(1'700'000'000)).text();
  // The message must name the folder as well as the system's reason, so that an operator knows
  // which path to mend.
  EXPECT_NE(error.find(folder().string()), std::string::npos) << error;
  EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
  EXPECT_EQ(readFile(world()), world0);
  EXPECT_EQ(readFile(folder()), "not a folder");

  // A world file that is missing is reported too, and nothing is made.
  fs::remove(folder());
  fs::remove(world());
  error = b.make(at(1'700'000'000)).text();
  EXPECT_NE(error.find("no such file or directory"), std::string::npos) << error;
  // Listing throws on a missing folder, so this line also needs make to have created the folder
  // before it failed.
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace orvane
