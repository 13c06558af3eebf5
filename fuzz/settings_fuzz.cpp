// Fuzz target for the settings file: any bytes as ESPPARAM.DAT, loaded, saved and loaded again.
// The fields are checked against a decoding of the byte layout written out here independently.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "files/files.h"
#include "machine/platform.h"
#include "settings/settings_file.h"
#include "record/record_stem.h"

namespace {

using morvane::Settings;
using morvane::fuzz::Broken;

constexpr int kReadFault = 100;

std::uint16_t Word(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// The record as the layout table reads: little-endian words, a length byte capped at 15.
Settings ExpectedFrom(const std::uint8_t* record) {
  Settings expected;
  expected.graphMode = Word(record + 0);
  expected.backColour = Word(record + 2);
  expected.colourCode = static_cast<char>(record[4]);
  const std::size_t length = std::min<std::size_t>(record[5], 15);
  expected.scoreFileName.assign(reinterpret_cast<const char*>(record + 6), length);
  expected.soundMode = Word(record + 21);
  expected.visualMode = Word(record + 23);
  expected.testType = static_cast<char>(record[25]);
  return expected;
}

// Loads ESPPARAM.DAT; the exit code when the load ended the program, -1 otherwise.
int Load(morvane::Platform& platform, Settings& settings) {
  try {
    morvane::LoadSettings(platform, settings);
    return -1;
  } catch (const morvane::ProgramExit& exit) {
    return exit.code;
  } catch (const morvane::IoFailure& failure) {
    return failure.ExitCode();
  }
}

// A stem that may be used as a path names a plain file in the working directory.
void CheckStem(const Settings& settings) {
  const morvane::RecordStem stem = morvane::StemOf(settings.scoreFileName);
  if (!morvane::IsSafeStem(stem)) return;
  const std::string writer = morvane::WriterFileName(stem);
  if (writer != morvane::ReaderFileName(stem)) Broken("a safe stem gives two file names");
  if (writer.size() > 12 || writer.find('/') != std::string::npos || writer.front() == '.') {
    Broken("a safe stem names something outside the working directory");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvane::fuzz::EnterWorkDirectory();
  if (size > 4096) return 0;
  morvane::fuzz::WriteWholeFile(morvane::kSettingsFileName, data, size);

  morvane::fuzz::QuietHost host;
  morvane::Platform platform(host);
  int driver = 1, mode = 1;
  platform.InitGraph(driver, mode, "");

  Settings loaded;
  const int exitCode = Load(platform, loaded);
  if (size < morvane::kSettingsRecordSize) {
    if (exitCode != kReadFault) Broken("a short settings file is not the fatal read stop");
    return 0;
  }
  if (exitCode != -1) Broken("a whole settings record ended the program");
  if (!(loaded == ExpectedFrom(data))) Broken("fields differ from the record's bytes");
  CheckStem(loaded);

  // Whatever was loaded is saved as exactly 26 bytes and loads back the same.
  if (morvane::SaveSettings(loaded) != morvane::SaveResult::Saved) {
    Broken("saving into a writable directory failed");
  }
  struct stat info {};
  if (::stat(morvane::kSettingsFileName, &info) != 0 ||
      info.st_size != static_cast<off_t>(morvane::kSettingsRecordSize)) {
    Broken("a saved settings file is not 26 bytes");
  }
  Settings reloaded;
  if (Load(platform, reloaded) != -1 || !(reloaded == loaded)) {
    Broken("saved settings load back differently");
  }

  // Encoding keeps every meaningful byte of the record.
  const morvane::SettingsRecord encoded = morvane::EncodeSettings(loaded);
  const std::size_t length = std::min<std::size_t>(data[5], 15);
  if (std::memcmp(encoded.data(), data, 5) != 0 || encoded[5] != length ||
      std::memcmp(encoded.data() + 6, data + 6, length) != 0 ||
      std::memcmp(encoded.data() + 21, data + 21, 5) != 0) {
    Broken("encoding changed a meaningful byte");
  }
  return 0;
}
