// The summary record reader: one pass over the record file, looking at column 3 only, and
// its two messages.
#include "analysis/summary_reader.h"

#include <string>

#include "analysis/record_file.h"
#include "analysis/saturating.h"
#include "platform/program_exit.h"
#include "testrun/record_file.h"
#include "ui/screen_text.h"

namespace morvane {
namespace {

constexpr int kNotFoundMs = 4000;

void ShowFileNotFound(Platform& platform, const std::string& name) {
  platform.ClearDevice();
  platform.MoveTo(0, 80);
  platform.OutText(name);
  platform.MoveTo(0, 120);
  platform.OutText("File not found");
  platform.Delay(kNotFoundMs);
}

[[noreturn]] void StopOnDiskProblems(Platform& platform) {
  ShowDiskProblems(platform);
  throw ProgramExit{0};
}

}  // namespace

std::optional<SummaryCounts> ReadSummaryCounts(Platform& platform, const RecordStem& stem) {
  const std::string name = ReaderFileName(stem);
  if (!IsSafeStem(stem)) {
    ShowFileNotFound(platform, PrintableText(name));
    return std::nullopt;
  }
  RecordFile file(platform, name);
  switch (file.Open().outcome) {
    case OpenOutcome::Opened:
      break;
    case OpenOutcome::NotFound:
      ShowFileNotFound(platform, name);
      return std::nullopt;
    case OpenOutcome::Refused:
      StopOnDiskProblems(platform);
  }

  SummaryCounts counts;
  RecordLine line;
  while (file.NextLine(line)) {
    if (line.Column(3) == 'H') CountOne(counts.hits);
    CountOne(counts.attempts);
  }
  file.Close();
  return counts;
}

}  // namespace morvane
