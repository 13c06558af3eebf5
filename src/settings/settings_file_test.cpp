// ESPPARAM.DAT: the record's bytes, every load path, and saves that must not lose the old record.
#include "settings/settings_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/files.h"
#include "machine/program_exit.h"
#include "support/fake_host.h"
#include "support/refusing_folder.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

const std::vector<std::uint8_t> kDefaultBytes = {
    0x01, 0x00, 0x01, 0x00, 0x32, 0x0A, 'N', 'O', 'N', 'A', 'M', 'E', '.', 'E', 'S', 'P',
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x43};

// Each test runs in a fresh working directory with the graphics screen up.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("morvane-settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  static std::vector<std::uint8_t> FileBytes() {
    std::ifstream in(kSettingsFileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void WriteFile(const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(kSettingsFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The names in the working directory, sorted.
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static ino_t Inode(const char* name) {
    struct stat info {};
    return ::stat(name, &info) == 0 ? info.st_ino : 0;
  }
  // The exit code LoadSettings ends the program with, or -1 when it returns.
  int LoadExitCode(Settings& settings) {
    try {
      LoadSettings(platform_, settings);
      return -1;
    } catch (const ProgramExit& exit) {
      return exit.code;
    } catch (const IoFailure& failure) {
      return failure.ExitCode();
    }
  }

  // What the settings code drew and waited for, in order.
  std::vector<std::string> Shown() const { return ShownOn(screen_); }
  static std::vector<std::string> ShownOn(const testing::TestScreen& screen) {
    std::vector<std::string> shown;
    for (const std::string& event : screen.host.events) {
      if (event.rfind("text ", 0) == 0 || event.rfind("delay ", 0) == 0) shown.push_back(event);
    }
    return shown;
  }

  testing::TestScreen screen_;
  Platform& platform_ = screen_.platform;

 private:
  fs::path old_, dir_;
};

TEST(SettingsRecordTest, DefaultsEncodeToTheDocumentedBytes) {
  const SettingsRecord record = EncodeSettings(Settings{});
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.end()), kDefaultBytes);
}

TEST(SettingsRecordTest, DecodeTakesFieldsAsTheyAreAndCapsTheNameLength) {
  SettingsRecord record{};
  std::copy(kDefaultBytes.begin(), kDefaultBytes.end(), record.begin());
  record[2] = 0x02;               // backColour 2: outside the three colours, kept as it is
  record[5] = 0xFF;               // name length 255
  record[21] = 0x07;              // soundMode 7
  record[25] = 'X';
  const Settings settings = DecodeSettings(record);
  EXPECT_EQ(settings.backColour, 2);
  EXPECT_EQ(settings.scoreFileName.size(), 15u);
  EXPECT_EQ(settings.scoreFileName.substr(0, 10), "NONAME.ESP");
  EXPECT_EQ(settings.soundMode, 7);
  EXPECT_EQ(settings.testType, 'X');
}

TEST_F(SettingsFileTest, FirstRunCreatesTheDefaultFileAfterTheNotice) {
  Settings settings;
  settings.backColour = 4;
  EXPECT_EQ(LoadExitCode(settings), -1);
  EXPECT_EQ(settings, Settings{});
  EXPECT_EQ(FileBytes(), kDefaultBytes);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"text 0 20 Opening New File", "delay 5000"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{kSettingsFileName}));
}

TEST_F(SettingsFileTest, LongerFileUsesItsFirstRecordAndTheNextSaveCutsIt) {
  std::vector<std::uint8_t> bytes = kDefaultBytes;
  bytes[2] = 4;  // red
  bytes[4] = '1';
  bytes.push_back(0x55);
  WriteFile(bytes);
  Settings settings;
  EXPECT_EQ(LoadExitCode(settings), -1);
  EXPECT_EQ(settings.backColour, 4);
  EXPECT_EQ(settings.colourCode, '1');
  EXPECT_TRUE(Shown().empty());
  ASSERT_EQ(SaveSettings(settings), SaveResult::Saved);
  bytes.pop_back();
  EXPECT_EQ(FileBytes(), bytes);
}

TEST_F(SettingsFileTest, ShortFileIsAFatalReadFault) {
  WriteFile(std::vector<std::uint8_t>(kDefaultBytes.begin(), kDefaultBytes.end() - 1));
  Settings settings;
  EXPECT_EQ(LoadExitCode(settings), 100);
}

TEST_F(SettingsFileTest, DirectoryInItsPlaceIsADiskProblem) {
  fs::create_directory(kSettingsFileName);
  Settings settings;
  EXPECT_EQ(LoadExitCode(settings), 1);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"text 10 30 Disk problems", "delay 5000"}));
  EXPECT_EQ(SaveSettings(settings), SaveResult::CannotCreate);
  EXPECT_TRUE(fs::is_directory(kSettingsFileName));
}

TEST_F(SettingsFileTest, UnwritableFolderAtFirstRunGoesOnWithTheDefaults) {
  // Two folders that take no new file, even from root: one marked immutable, whose refusal
  // sends the save to the rewrite in place, and one removed while it is the working directory.
  for (const bool removed : {false, true}) {
    const fs::path folder = fs::current_path() / (removed ? "removed" : "immutable");
    fs::create_directory(folder);
    fs::current_path(folder);
    std::optional<testing::RefusingFolder> immutable;
    if (removed) {
      fs::remove(folder);
    } else if (immutable.emplace(folder); !immutable->ok()) {
      std::cerr << "note: cannot mark a folder immutable here (" << immutable->why() << ")\n";
      fs::current_path(folder.parent_path());
      continue;
    }
    testing::TestScreen screen;
    Settings settings;
    settings.backColour = 4;
    int code = -1;
    try {
      LoadSettings(screen.platform, settings);
    } catch (const ProgramExit& exit) {
      code = exit.code;
    }
    EXPECT_EQ(code, -1) << folder;
    EXPECT_EQ(settings, Settings{}) << folder;
    EXPECT_EQ(ShownOn(screen), (std::vector<std::string>{"text 0 20 Opening New File", "delay 5000",
                                               "text 0 40 Unable to write file!", "delay 1500"}))
        << folder;
    EXPECT_FALSE(fs::exists(kSettingsFileName)) << folder;
    if (!removed) {
      EXPECT_TRUE(Names().empty());
    }
    fs::current_path(folder.parent_path());
  }
}

TEST_F(SettingsFileTest, FolderThatTakesNoNewFileGetsTheRecordRewrittenInPlace) {
  std::vector<std::uint8_t> longer = kDefaultBytes;
  longer.push_back(0x55);
  WriteFile(longer);
  const auto inode = Inode(kSettingsFileName);
  Settings changed;
  changed.soundMode = 3;
  changed.scoreFileName = "LAB.ESP";
  const SettingsRecord expected = EncodeSettings(changed);
  {
    testing::RefusingFolder immutable(fs::current_path());
    if (!immutable.ok()) GTEST_SKIP() << "cannot mark a folder immutable here: " << immutable.why();
    EXPECT_EQ(SaveSettings(changed), SaveResult::Saved);
  }
  EXPECT_EQ(FileBytes(), std::vector<std::uint8_t>(expected.begin(), expected.end()));
  EXPECT_EQ(Inode(kSettingsFileName), inode);
  EXPECT_EQ(Names(), (std::vector<std::string>{kSettingsFileName}));
}

TEST_F(SettingsFileTest, FolderThatTakesNoNewFileRefusesALinkOrAPipeInThePlaceOfTheFile) {
  fs::create_directory("elsewhere");
  {
    std::ofstream out("elsewhere/ESPPARAM.DAT", std::ios::binary);
    out.write(reinterpret_cast<const char*>(kDefaultBytes.data()),
              static_cast<std::streamsize>(kDefaultBytes.size()));
  }
  Settings changed;
  changed.soundMode = 3;
  for (const bool pipe : {false, true}) {
    fs::remove(kSettingsFileName);
    if (pipe) {
      ASSERT_EQ(::mkfifo(kSettingsFileName, 0644), 0);
    } else {
      fs::create_symlink("elsewhere/ESPPARAM.DAT", kSettingsFileName);
    }
    testing::RefusingFolder immutable(fs::current_path());
    if (!immutable.ok()) GTEST_SKIP() << "cannot mark a folder immutable here: " << immutable.why();
    // A pipe must be refused without waiting for a reader.
    EXPECT_EQ(SaveSettings(changed), SaveResult::CannotCreate) << (pipe ? "pipe" : "link");
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{kSettingsFileName, "elsewhere"}));
  std::ifstream in("elsewhere/ESPPARAM.DAT", std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()),
            kDefaultBytes);
}

TEST_F(SettingsFileTest, SaveThatRunsOutOfSpaceKeepsTheOldRecord) {
  WriteFile(kDefaultBytes);
  Settings changed;
  changed.soundMode = 4;

  // A file-size limit below one record makes the write fail part-way, as a full disk does.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 10;
  ::setrlimit(RLIMIT_FSIZE, &small);
  int code = -1;
  try {
    (void)SaveSettings(changed);
  } catch (const IoFailure& failure) {
    code = failure.ExitCode();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(code, 101);
  EXPECT_EQ(FileBytes(), kDefaultBytes);
  EXPECT_EQ(Names(), (std::vector<std::string>{kSettingsFileName}));
}

}  // namespace
}  // namespace morvane
