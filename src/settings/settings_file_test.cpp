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

#include "platform/program_exit.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Records what the settings code draws and waits for.
class QuietHost : public Host {
 public:
  std::optional<std::string> Prepare(StartStage) override { return std::nullopt; }
  void CloseScreen() override {}
  void WriteTextLine(std::string_view) override {}
  void Present(const Framebuffer&, const Palette&) override {}
  std::uint8_t WaitKey() override { return 'q'; }
  void ToneOn(int) override {}
  void ToneOff() override {}
  void SleepUntil(Millis deadline) override { now = deadline; }
  Millis Now() override { return now; }
  ClockReading LocalTime() override { return {}; }
  std::uint64_t Entropy() override { return 1; }
  void Trace(const TraceEvent& event) override {
    if (event.kind == TraceKind::Text) {
      texts.push_back(std::to_string(event.args[0]) + " " + std::to_string(event.args[1]) + " " +
                      std::string(event.text));
    }
    if (event.kind == TraceKind::Delay) delays.push_back(event.args[0]);
  }

  Millis now = 0;
  std::vector<std::string> texts;
  std::vector<int> delays;
};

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
    int driver = 1, mode = 1;
    platform_.InitGraph(driver, mode, "");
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
    }
  }

  QuietHost host_;
  Platform platform_{host_};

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
  EXPECT_EQ(host_.texts, std::vector<std::string>{"0 20 Opening New File"});
  EXPECT_EQ(host_.delays, std::vector<int>{5000});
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
  EXPECT_TRUE(host_.texts.empty());
  ASSERT_EQ(SaveSettings(platform_, settings), SaveResult::Saved);
  bytes.pop_back();
  EXPECT_EQ(FileBytes(), bytes);
}

TEST_F(SettingsFileTest, ShortFileIsAFatalReadFault) {
  WriteFile(std::vector<std::uint8_t>(kDefaultBytes.begin(), kDefaultBytes.end() - 1));
  Settings settings;
  EXPECT_EQ(LoadExitCode(settings), 100);
  EXPECT_FALSE(platform_.GraphicsOpen());
}

TEST_F(SettingsFileTest, DirectoryInItsPlaceIsADiskProblem) {
  fs::create_directory(kSettingsFileName);
  Settings settings;
  EXPECT_EQ(LoadExitCode(settings), 1);
  EXPECT_EQ(host_.texts, std::vector<std::string>{"10 30 Disk problems"});
  EXPECT_EQ(host_.delays, std::vector<int>{5000});
  EXPECT_EQ(SaveSettings(platform_, settings), SaveResult::CannotCreate);
  EXPECT_TRUE(fs::is_directory(kSettingsFileName));
}

TEST_F(SettingsFileTest, UnwritableFolderAtFirstRunGoesOnWithTheDefaults) {
  // The temporary file cannot be created where a directory of its name stands.
  fs::create_directory("ESPPARAM.DAT.new");
  Settings settings;
  EXPECT_EQ(LoadExitCode(settings), -1);
  EXPECT_EQ(settings, Settings{});
  EXPECT_EQ(host_.texts, (std::vector<std::string>{"0 20 Opening New File", "0 40 Unable to write file!"}));
  EXPECT_EQ(host_.delays, (std::vector<int>{5000, 1500}));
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
    (void)SaveSettings(platform_, changed);
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(code, 101);
  EXPECT_EQ(FileBytes(), kDefaultBytes);
  EXPECT_FALSE(fs::exists("ESPPARAM.DAT.new"));
}

}  // namespace
}  // namespace morvane
