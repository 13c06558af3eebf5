// MORVANE in a web page: the program on the browser's canvas, keyboard and speaker, its files
// kept in the browser, or on a study's participants' page the study's trials. The page's
// buttons ask here which record file is in use.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "files/files.h"
#include "hosts/web/web_host.h"
#include "hosts/web/web_study_source.h"
#include "record/record_stem.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "shell/program.h"

namespace {

// The record file the settings file names, as the test run forms it; the default's without a
// readable settings file.
std::string CurrentRecordFile() {
  morvane::Settings settings;
  morvane::Opened opened = morvane::OpenToRead(morvane::kSettingsFileName);
  std::array<char, morvane::kSettingsRecordSize> bytes{};
  if (opened.ok() && morvane::ReadExactly(opened.file(), bytes).ok()) {
    morvane::SettingsRecord record{};
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(bytes[i]);
    settings = morvane::DecodeSettings(record);
  }
  const morvane::RecordStem stem = morvane::StemOf(settings.scoreFileName);
  return morvane::IsSafeStem(stem) ? morvane::WriterFileName(stem) : std::string();
}

// A stem the name entry could have given, then ".ESP" in any case: kept as the name entry
// would have named it, letters upper-cased (alice.esp is ALICE.ESP).
std::string RecordFileFor(std::string_view opened) {
  const std::size_t point = opened.find('.');
  if (point == std::string_view::npos || point > morvane::kStemLength) return {};
  std::string name(opened);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (name.substr(point) != morvane::kRecordExtension) return {};
  const morvane::RecordStem stem = morvane::StemOf(name);
  return morvane::IsSafeStem(stem) ? morvane::WriterFileName(stem) : std::string();
}

}  // namespace

int main() {
  static morvane::web::WebHost host;
  host.SetRecordFileNames({CurrentRecordFile, RecordFileFor});
  // The study's participants' page takes every trial from the study's server.
  static morvane::web::WebStudyTrialSource study;
  const int code = morvane::web::WebStudyTrialSource::PageIsStudy() ? morvane::RunProgram(host, study)
                                                                    : morvane::RunProgram(host);
  host.Finished(code);
  return code;
}
