// The file layer's new files beside a target: their names, bits and descriptors, and the
// failure that leaves nothing behind.
#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/script_runner.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// These tests run the file layer on real temporary folders and compare its results with what the
// system itself reports. The CreateUniqueBeside cases create files next to a target, then check
// the name, mode, size and descriptor of each, and that a failed call leaves neither a file nor a
// changed name. The MakeFolderAndEnter cases change the working directory of the whole process, so
// they share a fixture that puts it back after each case.
TEST(CreateUniqueBesideTest, EachCallMakesANewFileOfItsOwnInTheTargetsFolder) {
  testing::TempDir dir;
  const std::string target = (dir.path() / "ESPPARAM.DAT").string();
  testing::WriteFile(target, "old");
  // A name the pattern could give that is taken already, by a folder.
  fs::create_directory(target + ".new");

  // Under 027 the group loses its write bit and others lose everything: 0644 must come out as
  // 0640, while 0600 and 0640 stay as they are.
  const mode_t mask = 027;  // a strict one, so that it shows
  const mode_t before = ::umask(mask);
  std::set<std::string> names;
  for (const unsigned permissions : {0644u, 0600u, 0640u}) {
    std::string created;
    Opened opened = CreateUniqueBeside(target, permissions, created);
    ASSERT_TRUE(opened.ok()) << std::strerror(opened.errnoValue());
    FileHandle& file = opened.file();
    // Seven more than the target: the dot and the six random characters.
    ASSERT_EQ(created.size(), target.size() + 7) << created;
    EXPECT_EQ(created.substr(0, target.size() + 1), target + ".");
    EXPECT_TRUE(std::all_of(created.end() - 6, created.end(),
                            [](unsigned char c) { return std::isalnum(c) != 0; }))
        << created;
    struct stat info {};
    ASSERT_EQ(::fstat(file.Number(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, permissions & ~mask) << created;
    EXPECT_EQ(info.st_size, 0);
    EXPECT_NE(::fcntl(file.Number(), F_GETFD) & FD_CLOEXEC, 0) << "a child would inherit it";
    ASSERT_TRUE(WriteAll(file, "new bytes").ok());
    ASSERT_TRUE(file.Close().ok());
    EXPECT_EQ(testing::ReadFile(created), "new bytes");
    names.insert(created);
  }
  ::umask(before);
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(testing::ReadFile(target), "old");
  EXPECT_TRUE(fs::is_directory(target + ".new"));
}

TEST(CreateUniqueBesideTest, AFolderThatIsNotThereGivesNoFileAndItsReason) {
  testing::TempDir dir;
  // A value set beforehand shows that a failed call does not write to its output argument.
  std::string created = "untouched";
  const Opened opened =
      CreateUniqueBeside((dir.path() / "missing" / "ESPPARAM.DAT").string(), 0644, created);
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.kind(), FailureKind::NotFound);
  EXPECT_EQ(opened.errnoValue(), ENOENT);
  EXPECT_EQ(created, "untouched");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The working folder is the process's: each case goes back where it was.
class MakeFolderAndEnterTest : public ::testing::Test {
 protected:
  // TearDown runs before the members are destroyed, so the process has left the temporary folder
  // by the time dir_ goes.
  void TearDown() override { fs::current_path(before_); }
  testing::TempDir dir_;
  // Taken when the fixture is built, before a test body can change the working directory.
  const fs::path before_ = fs::current_path();
};

TEST_F(MakeFolderAndEnterTest, MakesEveryMissingFolderPrivateAndEntersIt) {
  const fs::path folder = dir_.path() / "home" / ".local" / "share" / "morvane";
  ASSERT_TRUE(MakeFolderAndEnter(folder.string()).ok());
  EXPECT_TRUE(fs::equivalent(fs::current_path(), folder));
  // The outermost and the innermost folder are checked, so 0700 must hold for the folders made on
  // the way as well as for the last one.
  for (const fs::path& made : {dir_.path() / "home", folder}) {
    struct stat status {};
    ASSERT_EQ(::stat(made.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << made;
  }
  // A folder that is there already is entered as it is.
  fs::current_path(before_);
  ASSERT_TRUE(MakeFolderAndEnter(folder.string()).ok());
  EXPECT_TRUE(fs::equivalent(fs::current_path(), folder));
}

TEST_F(MakeFolderAndEnterTest, AFileInThePathIsRefusedWithItsReason) {
  testing::WriteFile((dir_.path() / "plain").string(), "x");
  for (const fs::path& folder : {dir_.path() / "plain", dir_.path() / "plain" / "morvane"}) {
    const IoResult result = MakeFolderAndEnter(folder.string());
    ASSERT_FALSE(result.ok()) << folder;
    // Which number comes depends on the step that meets the file: making a folder over it gives
    // EEXIST, entering it or going below it gives ENOTDIR.
    EXPECT_TRUE(result.errnoValue() == ENOTDIR || result.errnoValue() == EEXIST) << folder;
    // A refused call must leave the process where it was.
    EXPECT_TRUE(fs::equivalent(fs::current_path(), before_));
  }
}

}  // namespace
}  // namespace morvane
