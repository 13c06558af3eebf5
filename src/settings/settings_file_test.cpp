// ESPPARAM.DAT: the record's bytes, every load path, and saves that must not lose the old record,
// over files in memory that fail where each test chooses.
#include "settings/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/file_system.h"
#include "files/files.h"
#include "files/memory_file_system.h"
#include "machine/program_exit.h"
#include "support/fake_host.h"

namespace morvane {
namespace {

const std::vector<std::uint8_t> kDefaultBytes = {
    0x01, 0x00, 0x01, 0x00, 0x32, 0x0A, 'N', 'O', 'N', 'A', 'M', 'E', '.', 'E', 'S', 'P',
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x43};

// Each test runs over a working folder in memory with the graphics screen up.
class SettingsFileTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> FileBytes() const {
    const std::string text = files_.Contents(kSettingsFileName).value_or("");
    return {text.begin(), text.end()};
  }
  void WriteFile(const std::vector<std::uint8_t>& bytes) {
    files_.Put(kSettingsFileName, std::string(bytes.begin(), bytes.end()));
  }
  // The names in the working folder, sorted.
  std::vector<std::string> Names() const { return files_.Names(); }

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

  MemoryFileSystem files_;
  UseFileSystem useFiles_{files_};
  testing::TestScreen screen_;
  Platform& platform_ = screen_.platform;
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
  files_.MakeFolder(kSettingsFileName);
  Settings settings;
  EXPECT_EQ(LoadExitCode(settings), 1);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"text 10 30 Disk problems", "delay 5000"}));
  EXPECT_EQ(SaveSettings(settings), SaveResult::CannotCreate);
  EXPECT_EQ(files_.KindOf(kSettingsFileName), MemoryFileSystem::Kind::Folder);
}

TEST_F(SettingsFileTest, UnwritableFolderAtFirstRunGoesOnWithTheDefaults) {
  // Two folders that take no new file: one that refuses (the save then tries the rewrite in
  // place, which finds nothing to rewrite), and one removed while it is the working folder.
  for (const bool removed : {false, true}) {
    MemoryFileSystem files;
    const UseFileSystem use(files);
    if (removed) {
      files.Fail({FileOperation::Create, "", 0, std::nullopt, ENOENT});
      files.Fail({FileOperation::Open, "", 0, std::nullopt, ENOENT});
    } else {
      files.RefuseNewFiles(true);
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
    const char* folder = removed ? "removed" : "refusing";
    EXPECT_EQ(code, -1) << folder;
    EXPECT_EQ(settings, Settings{}) << folder;
    EXPECT_EQ(ShownOn(screen), (std::vector<std::string>{"text 0 20 Opening New File", "delay 5000",
                                               "text 0 40 Unable to write file!", "delay 1500"}))
        << folder;
    EXPECT_TRUE(files.Names().empty()) << folder;
  }
}

TEST_F(SettingsFileTest, FolderThatTakesNoNewFileGetsTheRecordRewrittenInPlace) {
  std::vector<std::uint8_t> longer = kDefaultBytes;
  longer.push_back(0x55);
  WriteFile(longer);
  Settings changed;
  changed.soundMode = 3;
  changed.scoreFileName = "LAB.ESP";
  const SettingsRecord expected = EncodeSettings(changed);
  files_.RefuseNewFiles(true);
  EXPECT_EQ(SaveSettings(changed), SaveResult::Saved);
  EXPECT_EQ(FileBytes(), std::vector<std::uint8_t>(expected.begin(), expected.end()));
  EXPECT_EQ(files_.SyncedContents(kSettingsFileName), files_.Contents(kSettingsFileName));
  EXPECT_EQ(files_.Calls(FileOperation::Rename), 0u) << "written over the file itself";
  EXPECT_EQ(Names(), (std::vector<std::string>{kSettingsFileName}));
}

TEST_F(SettingsFileTest, FolderThatTakesNoNewFileRefusesALinkOrAPipeInThePlaceOfTheFile) {
  files_.MakeFolder("elsewhere");
  const std::string defaults(kDefaultBytes.begin(), kDefaultBytes.end());
  files_.Put("elsewhere/ESPPARAM.DAT", defaults);
  files_.RefuseNewFiles(true);
  Settings changed;
  changed.soundMode = 3;
  for (const bool pipe : {false, true}) {
    files_.Remove(kSettingsFileName);
    if (pipe) {
      files_.MakeSpecial(kSettingsFileName, MemoryFileSystem::Kind::Pipe);
    } else {
      files_.MakeLink(kSettingsFileName, "elsewhere/ESPPARAM.DAT");
    }
    EXPECT_EQ(SaveSettings(changed), SaveResult::CannotCreate) << (pipe ? "pipe" : "link");
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{kSettingsFileName, "elsewhere",
                                               "elsewhere/ESPPARAM.DAT"}));
  EXPECT_EQ(files_.Contents("elsewhere/ESPPARAM.DAT"), defaults);
}

TEST_F(SettingsFileTest, SaveThatFailsPartWayKeepsTheOldRecord) {
  // Each way a save can fail after its temporary file is made: a full disk cutting the write,
  // a failed flush, a failed rename. The old record stays and the temporary file goes.
  const FileFault faults[] = {
      {FileOperation::Write, "", 0, 10, ENOSPC},
      {FileOperation::Sync, "", 1, std::nullopt, EIO},
      {FileOperation::Rename, kSettingsFileName, 1, std::nullopt, EIO},
  };
  for (const FileFault& fault : faults) {
    MemoryFileSystem files;
    const UseFileSystem use(files);
    const std::string defaults(kDefaultBytes.begin(), kDefaultBytes.end());
    files.Put(kSettingsFileName, defaults);
    files.Fail(fault);
    Settings changed;
    changed.soundMode = 4;
    int code = -1;
    try {
      (void)SaveSettings(changed);
    } catch (const IoFailure& failure) {
      code = failure.ExitCode();
    }
    const auto operation = static_cast<int>(fault.operation);
    EXPECT_EQ(code, 101) << operation;
    EXPECT_EQ(files.Contents(kSettingsFileName), defaults) << operation;
    EXPECT_EQ(files.Names(), (std::vector<std::string>{kSettingsFileName})) << operation;
  }
}

TEST_F(SettingsFileTest, FolderWithoutRoomForANewNameGetsTheRecordRewrittenInPlace) {
  // No inode or no quota left for the temporary file: the record's own room is there already.
  // Any other failure to make it refuses the save and keeps the old record.
  const struct {
    int error;
    SaveResult result;
  } cases[] = {{ENOSPC, SaveResult::Saved}, {EDQUOT, SaveResult::Saved},
               {EIO, SaveResult::CannotCreate}};
  for (const auto& c : cases) {
    MemoryFileSystem files;
    const UseFileSystem use(files);
    const std::string defaults(kDefaultBytes.begin(), kDefaultBytes.end());
    files.Put(kSettingsFileName, defaults);
    files.Fail({FileOperation::Create, "", 0, std::nullopt, c.error});
    Settings changed;
    changed.soundMode = 3;
    const SettingsRecord record = EncodeSettings(changed);
    const std::string expected = c.result == SaveResult::Saved
                                     ? std::string(record.begin(), record.end())
                                     : defaults;
    EXPECT_EQ(SaveSettings(changed), c.result) << c.error;
    EXPECT_EQ(files.Contents(kSettingsFileName), expected) << c.error;
    EXPECT_EQ(files.Calls(FileOperation::Rename), 0u) << c.error;
    EXPECT_EQ(files.Names(), (std::vector<std::string>{kSettingsFileName})) << c.error;
  }
}

TEST_F(SettingsFileTest, StartRemovesOnlyTheFilesKilledSavesLeft) {
  const std::string defaults(kDefaultBytes.begin(), kDefaultBytes.end());
  WriteFile(kDefaultBytes);
  // What killed saves leave: a plain file of the save's own pattern, a record long or shorter.
  for (const char* leftover : {"ESPPARAM.DAT.morvane-save.Ab12Cd", "ESPPARAM.DAT.morvane-save.000000"}) {
    files_.Put(leftover, defaults.substr(0, 10));
  }
  files_.Put("ESPPARAM.DAT.morvane-save.zZ9yY8", defaults);
  // A person's own files, and whatever a save never leaves under its pattern.
  const std::vector<std::string> kept = {
      "ESPPARAM.DAT.backup",                 // a copy of a person's
      "ESPPARAM.DAT.q7Zr2k",                 // an older version's pattern, or a person's
      "ESPPARAM.DAT.morvane-save.Ab12C",     // one character short
      "ESPPARAM.DAT.morvane-save.Ab12Cd7",   // one too many
      "ESPPARAM.DAT.morvane-save.Ab-2Cd",    // a character mkstemp never gives
      "ESPPARAM.DAT.morvane-save.LONG01",    // longer than a record
      "ESPPARAM.DAT.morvane-save.Folder",    // a folder
      "ESPPARAM.DAT.morvane-save.Link01",    // a link to a person's file
      "ESPPARAM.DAT.morvane-save.Pipe01",    // a pipe
      "espparam.dat.morvane-save.Ab12Cd",    // another name
  };
  files_.Put(kept[0], defaults);
  files_.Put(kept[1], defaults);
  files_.Put(kept[2], defaults);
  files_.Put(kept[3], defaults);
  files_.Put(kept[4], defaults);
  files_.Put(kept[5], defaults + "x");
  files_.MakeFolder(kept[6]);
  files_.MakeLink(kept[7], kept[0]);
  files_.MakeSpecial(kept[8], MemoryFileSystem::Kind::Pipe);
  files_.Put(kept[9], defaults);
  files_.MakeFolder("lab");
  files_.Put("lab/ESPPARAM.DAT.morvane-save.Ab12Cd", defaults);  // another folder's

  Settings settings;
  EXPECT_EQ(LoadExitCode(settings), -1);
  std::vector<std::string> expected = kept;
  expected.push_back(kSettingsFileName);
  expected.push_back("lab");
  expected.push_back("lab/ESPPARAM.DAT.morvane-save.Ab12Cd");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(files_.Contents(kept[0]), defaults);
  EXPECT_EQ(files_.OpenHandles(), 0u);
}

}  // namespace
}  // namespace morvane
