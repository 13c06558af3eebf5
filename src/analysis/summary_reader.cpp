// The summary record reader: one pass over the record file, looking at column 3 only.
#include "analysis/summary_reader.h"

#include "analysis/record_opening.h"
#include "analysis/saturating.h"
#include "record/trial_record.h"
#include "ui/disk_problems.h"

namespace morvane {
namespace {

constexpr ReaderMessages kSummaryMessages = {
    120, [](Platform& platform, int) { ShowDiskProblems(platform); }};

}  // namespace

std::optional<SummaryCounts> ReadSummaryCounts(Platform& platform, const RecordStem& stem) {
  std::optional<RecordReader> file = OpenRecordForAnalysis(platform, stem, kSummaryMessages);
  if (!file) return std::nullopt;

  SummaryCounts counts;
  RecordLine line;
  while (file->NextLine(line)) {
    if (IsHitCode(line.Column(record_columns::kOutcome.first))) CountOne(counts.hits);
    CountOne(counts.attempts);
  }
  file->Close();
  return counts;
}

}  // namespace morvane
