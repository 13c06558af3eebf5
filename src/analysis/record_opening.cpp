// Opening the record file for an analysis, and the "File not found" message.
#include "analysis/record_opening.h"

#include <string>

#include "machine/program_exit.h"
#include "ui/screen_text.h"

namespace morvane {
namespace {

constexpr int kMessageMs = 4000;

void ShowFileNotFound(Platform& platform, const std::string& name, int notFoundY) {
  platform.ClearDevice();
  platform.MoveTo(0, 80);
  platform.OutText(name);
  platform.MoveTo(0, notFoundY);
  platform.OutText("File not found");
  platform.Delay(kMessageMs);
}

}  // namespace

std::optional<RecordReader> OpenRecordForAnalysis(Platform& platform, const RecordStem& stem,
                                                  const ReaderMessages& messages) {
  const std::string name = ReaderFileName(stem);
  if (!IsSafeStem(stem)) {
    ShowFileNotFound(platform, PrintableText(name), messages.notFoundY);
    return std::nullopt;
  }
  // The screens read as they always have: nothing after the first character 26.
  RecordReader file(name, ReadTo::Mark);
  const IoResult opened = file.Open();
  if (opened.ok()) return file;
  if (opened.kind() == FailureKind::NotFound) {
    ShowFileNotFound(platform, name, messages.notFoundY);
    return std::nullopt;
  }
  messages.showDiskProblems(platform, opened.errnoValue());
  throw ProgramExit{0};
}

}  // namespace morvane
