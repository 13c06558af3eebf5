// ESPPARAM.DAT: the record's bytes, every load path, and saves that must not lose the old record.
#include "settings/settings_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/program_exit.h"
#include "support/fake_host.h"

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
  std::vector<std::string> Shown() const {
    std::vector<std::string> shown;
    for (const std::string& event : screen_.host.events) {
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
  EXPECT_FALSE(fs::exists("ESPPARAM.DAT.new"));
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
  // The temporary file cannot be created where a directory of its name stands.
  fs::create_directory("ESPPARAM.DAT.new");
  Settings settings;
  EXPECT_EQ(LoadExitCode(settings), -1);
  EXPECT_EQ(settings, Settings{});
  EXPECT_EQ(Shown(), (std::vector<std::string>{"text 0 20 Opening New File", "delay 5000",
                                               "text 0 40 Unable to write file!", "delay 1500"}));
  EXPECT_FALSE(fs::exists(kSettingsFileName));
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
  EXPECT_FALSE(fs::exists("ESPPARAM.DAT.new"));
}

}  // namespace
}  // namespace morvane
