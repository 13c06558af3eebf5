// The detailed record reader: two passes over the record file, holding only the counts, the
// running sum of elapsed times and the line count.
#include "analysis/detailed_reader.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "analysis/record_opening.h"
#include "analysis/saturating.h"
#include "record/trial_record.h"

namespace morvane {
namespace {

namespace col = record_columns;

constexpr int kMessageMs = 4000;
constexpr int kReasonY = 100;
constexpr int kReasonLineStep = 20;  // a line of the large style and a gap

// The system's reason from (0, kReasonY), broken at blanks into lines that each fit the
// screen's width in the style in force, so that a long reason ("Too many levels of symbolic
// links") is read whole in the large style too.
void OutReason(Platform& platform, std::string_view reason) {
  int y = kReasonY;
  while (!reason.empty()) {
    std::size_t end = reason.size();
    while (platform.TextWidth(reason.substr(0, end)) > Platform::GetMaxX() + 1) {
      const std::size_t blank = reason.rfind(' ', end - 1);
      if (blank == std::string_view::npos || blank == 0) break;  // one word wider than the screen
      end = blank;
    }
    platform.MoveTo(0, y);
    platform.OutText(reason.substr(0, end));
    reason.remove_prefix(end);
    while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
    y += kReasonLineStep;
  }
}

void ShowDiskProblems(Platform& platform, int errnoValue) {
  platform.ClearDevice();
  platform.MoveTo(0, 80);
  platform.OutText("Disk problems!");
  OutReason(platform, errnoValue != 0 ? std::strerror(errnoValue) : kNotARegularFile);
  platform.Delay(kMessageMs);
}

constexpr ReaderMessages kDetailedMessages = {90, ShowDiskProblems};

// 1..5 for the characters "1".."5", 0 for any other.
[[nodiscard]] int PlaceOf(char c) { return NumberOfCode(c, kPlaceCount); }

// The symbol digit shown at place `place` (columns 5 to 9), 0 when there is none.
[[nodiscard]] int SymbolAt(const RecordLine& line, int place) {
  if (place == 0) return 0;
  return PlaceOf(line.Column(col::kPlaceSymbols.first - 1 + static_cast<std::size_t>(place)));
}

void CountByCategory(const RecordLine& line, DetailedCounts& counts) {
  const int target = PlaceOf(line.Column(col::kTargetPlace.first));
  const int answer = PlaceOf(line.Column(col::kAnswer.first));
  const int answeredSymbol = SymbolAt(line, answer);
  if (IsHitCode(line.Column(col::kOutcome.first))) {
    const int targetSymbol = SymbolAt(line, target);
    if (targetSymbol != 0 && targetSymbol == answeredSymbol) {
      CountOne(counts.symbolHits[targetSymbol - 1]);
    }
    if (answer != 0) CountOne(counts.placeHits[answer - 1]);
  }
  if (answeredSymbol != 0) CountOne(counts.symbolTrials[answeredSymbol - 1]);
  if (answer != 0) CountOne(counts.placeTrials[answer - 1]);
}

void CountByTime(const RecordLine& line, double threshold, DetailedCounts& counts) {
  const bool hit = IsHitCode(line.Column(col::kOutcome.first));
  if (ElapsedSecondsOf(line) <= threshold) {
    CountOne(counts.shortTrials);
    if (hit) CountOne(counts.shortHits);
  } else {
    CountOne(counts.longTrials);
    if (hit) CountOne(counts.longHits);
  }
}

}  // namespace

double ElapsedSecondsOf(const RecordLine& line) {
  char text[col::kElapsedSeconds.width + 1];  // room for the end mark strtod reads to
  std::size_t length = 0;
  int digits = 0, points = 0;
  for (std::size_t column = col::kElapsedSeconds.first; column <= col::kElapsedSeconds.Last();
       ++column) {
    const char c = line.Column(column);
    if (c == ' ') continue;
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return 0;
    }
    text[length++] = c;
  }
  if (digits == 0 || points > 1) return 0;
  if (points == 0) {
    // Whole seconds, the only kind the test run writes: at most five digits, exact.
    double seconds = 0;
    for (std::size_t i = 0; i < length; ++i) seconds = seconds * 10 + (text[i] - '0');
    return seconds;
  }
  // strtod, not from_chars: not every standard library reads reals with from_chars yet. The
  // text is digits and one point only, so no locale's signs come into it.
  text[length] = '\0';
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  return end == text + length ? seconds : 0;
}

std::optional<DetailedCounts> ReadDetailedCounts(Platform& platform, const RecordStem& stem) {
  std::optional<RecordReader> file = OpenRecordForAnalysis(platform, stem, kDetailedMessages);
  if (!file) return std::nullopt;

  DetailedCounts counts;
  RecordLine line;
  double timeSum = 0;
  std::uint64_t lineCount = 0;
  while (file->NextLine(line)) {
    CountByCategory(line, counts);
    timeSum += ElapsedSecondsOf(line);
    ++lineCount;
  }
  const double threshold = lineCount > 0 ? timeSum / static_cast<double>(lineCount) / 2 : 0;

  file->Rewind();
  while (file->NextLine(line)) CountByTime(line, threshold, counts);
  file->Close();
  return counts;
}

}  // namespace morvane
