// MORVANE in a web page: the program on the browser's canvas, keyboard and speaker, its files
// kept in the browser. The page's buttons ask here which record file is in use.
#include <fstream>
#include <string>
#include <string_view>

#include "platform/web/web_host.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "shell/program.h"
#include "record/record_stem.h"

namespace {

// The record file the settings file names, as the test run forms it; the default's without a
// readable settings file.
std::string CurrentRecordFile() {
  morvane::Settings settings;
  std::ifstream file(morvane::kSettingsFileName, std::ios::binary);
  morvane::SettingsRecord record{};
  if (file.read(reinterpret_cast<char*>(record.data()), record.size())) {
    settings = morvane::DecodeSettings(record);
  }
  const morvane::RecordStem stem = morvane::StemOf(settings.scoreFileName);
  return morvane::IsSafeStem(stem) ? morvane::WriterFileName(stem) : std::string();
}

// A stem the name entry could have given, then ".ESP" in any case: kept as STEM.ESP.
std::string RecordFileFor(std::string_view opened) {
  const std::size_t point = opened.find('.');
  if (point == std::string_view::npos || point > morvane::kStemLength) return {};
  const std::string_view extension = opened.substr(point + 1);
  if (extension.size() != 3) return {};
  for (std::size_t i = 0; i < 3; ++i) {
    if ((extension[i] & ~0x20) != "ESP"[i]) return {};
  }
  const morvane::RecordStem stem = morvane::StemOf(opened);
  return morvane::IsSafeStem(stem) ? morvane::WriterFileName(stem) : std::string();
}

}  // namespace

int main() {
  static morvane::web::WebHost host;
  host.SetRecordFileNames({CurrentRecordFile, RecordFileFor});
  const int code = morvane::RunProgram(host);
  host.Finished(code);
  return code;
}
