// The detailed record reader: two passes over the record file, holding only the counts, the
// running sum of elapsed times and the line count.
#include "analysis/detailed_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/saturating.h"
#include "platform/program_exit.h"
#include "ui/screen_text.h"

namespace morvane {
namespace {

constexpr int kMessageMs = 4000;
constexpr std::size_t kElapsedFirst = 31, kElapsedLast = 35;

void ShowFileNotFound(Platform& platform, const std::string& name) {
  platform.ClearDevice();
  platform.MoveTo(0, 80);
  platform.OutText(name);
  platform.MoveTo(0, 90);
  platform.OutText("File not found");
  platform.Delay(kMessageMs);
}

[[noreturn]] void StopOnDiskProblems(Platform& platform, int errnoValue) {
  platform.ClearDevice();
  platform.MoveTo(0, 80);
  platform.OutText("Disk problems!");
  platform.MoveTo(0, 100);
  platform.OutText(errnoValue != 0 ? std::strerror(errnoValue) : kNotARegularFile);
  platform.Delay(kMessageMs);
  throw ProgramExit{0};
}

// 1..5 for the characters "1".."5", 0 for any other.
[[nodiscard]] int DigitOf(char c) { return c >= '1' && c <= '5' ? c - '0' : 0; }

// The symbol digit shown at place `place` (columns 5 to 9), 0 when there is none.
[[nodiscard]] int SymbolAt(const RecordLine& line, int place) {
  if (place == 0) return 0;
  return DigitOf(line.Column(4 + static_cast<std::size_t>(place)));
}

void CountByCategory(const RecordLine& line, DetailedCounts& counts) {
  const int target = DigitOf(line.Column(1));
  const int answer = DigitOf(line.Column(2));
  const int answeredSymbol = SymbolAt(line, answer);
  if (line.Column(3) == 'H') {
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
  const bool hit = line.Column(3) == 'H';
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
  char text[kElapsedLast - kElapsedFirst + 2];  // room for the end mark strtod reads to
  std::size_t length = 0;
  int digits = 0, points = 0;
  for (std::size_t column = kElapsedFirst; column <= kElapsedLast; ++column) {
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
  const std::string name = ReaderFileName(stem);
  if (!IsSafeStem(stem)) {
    ShowFileNotFound(platform, PrintableText(name));
    return std::nullopt;
  }
  RecordFile file(platform, name);
  const OpenResult opened = file.Open();
  switch (opened.outcome) {
    case OpenOutcome::Opened:
      break;
    case OpenOutcome::NotFound:
      ShowFileNotFound(platform, name);
      return std::nullopt;
    case OpenOutcome::Refused:
      StopOnDiskProblems(platform, opened.errnoValue);
  }

  DetailedCounts counts;
  RecordLine line;
  double timeSum = 0;
  std::uint64_t lineCount = 0;
  while (file.NextLine(line)) {
    CountByCategory(line, counts);
    timeSum += ElapsedSecondsOf(line);
    ++lineCount;
  }
  const double threshold = lineCount > 0 ? timeSum / static_cast<double>(lineCount) / 2 : 0;

  file.Rewind();
  while (file.NextLine(line)) CountByTime(line, threshold, counts);
  file.Close();
  return counts;
}

}  // namespace morvane
