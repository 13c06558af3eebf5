// One trial as a value and as its 43-character record line: the column layout, the line's
// format and its parse, which says why a line is not a record line.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "record/record_stem.h"

namespace morvane {

inline constexpr std::size_t kTrialRecordLength = 43;
// Ends every line the program writes.
inline constexpr std::string_view kRecordLineEnd = "\r\n";
// The classic end-of-file mark: nothing after it is read.
inline constexpr char kEndOfFileMark = 26;

// Where a field stands in the line: its first column (columns are numbered from 1) and width.
struct RecordField {
  std::string_view name;
  std::size_t first;
  std::size_t width;

  [[nodiscard]] constexpr std::size_t Offset() const { return first - 1; }
  [[nodiscard]] constexpr std::size_t Last() const { return first + width - 1; }
};

// The columns of a record line, in their order.
namespace record_columns {
inline constexpr RecordField kTargetPlace{"targetPlace", 1, 1};
inline constexpr RecordField kAnswer{"answer", 2, 1};
inline constexpr RecordField kOutcome{"outcome", 3, 1};
inline constexpr RecordField kColourCode{"colourCode", 4, 1};
inline constexpr RecordField kPlaceSymbols{"placeSymbols", 5, 5};
inline constexpr RecordField kSoundMode{"soundMode", 10, 1};
inline constexpr RecordField kVisualMode{"visualMode", 11, 1};
inline constexpr RecordField kTestType{"testType", 12, 1};
inline constexpr RecordField kTrialDate{"trialDate", 13, 10};
inline constexpr RecordField kStartTime{"startTime", 23, 8};
inline constexpr RecordField kElapsedSeconds{"elapsedSeconds", 31, 5};
inline constexpr RecordField kFileStem{"fileStem", 36, 8};

// Inside the date ("yyyy-mm-dd") and the start time ("hh:mm:ss"): numbers right-aligned and
// padded with blanks, never zeros, between fixed separators.
inline constexpr RecordField kYear{"year", 13, 4};
inline constexpr RecordField kMonth{"month", 18, 2};
inline constexpr RecordField kDay{"day", 21, 2};
inline constexpr RecordField kHour{"hour", 23, 2};
inline constexpr RecordField kMinute{"minute", 26, 2};
inline constexpr RecordField kSecond{"second", 29, 2};
inline constexpr std::array<std::size_t, 2> kDateSeparatorColumns = {17, 20};
inline constexpr std::array<std::size_t, 2> kTimeSeparatorColumns = {25, 28};
inline constexpr char kDateSeparator = '-';
inline constexpr char kTimeSeparator = ':';
}  // namespace record_columns

struct TrialDate {
  std::uint16_t year, month, day;
  friend bool operator==(const TrialDate&, const TrialDate&) = default;
};

struct TrialClock {
  std::uint16_t hour, minute, second;
  friend bool operator==(const TrialClock&, const TrialClock&) = default;
};

// Whether the answer named the target's place.
enum class Outcome : std::uint8_t { Hit, Miss };
// Clairvoyance: the target is drawn before the answer; precognition: after it.
enum class TestType : std::uint8_t { Clairvoyance, Precognition };

// The codes the record line writes them as: H or M, C or P; the report's exports and the
// settings file use the same letters.
[[nodiscard]] constexpr char CodeOf(Outcome outcome) { return outcome == Outcome::Hit ? 'H' : 'M'; }
[[nodiscard]] constexpr char CodeOf(TestType type) {
  return type == TestType::Clairvoyance ? 'C' : 'P';
}

inline constexpr int kPlaceCount = 5;  // places, and symbols
inline constexpr int kModeCount = 4;   // reinforcement modes

// A number's digit as the line writes it, "1" to "highest" (at most 9), read back as 1..highest;
// 0 for any other character. Also for readers that take a line's columns as they stand, record
// line or not (the analysis screens), as IsHitCode is.
[[nodiscard]] constexpr int NumberOfCode(char code, int highest) {
  return code >= '1' && code <= '0' + highest ? code - '0' : 0;
}
[[nodiscard]] constexpr bool IsHitCode(char code) { return code == CodeOf(Outcome::Hit); }

// One answered trial, as values; FormatTrial alone writes them as the line's characters and
// ParseTrial alone reads them. A trial from plain values:
//   TrialRecord{.targetPlace = 3, .answer = 3, .outcome = Outcome::Hit, ...}
struct TrialRecord {
  int targetPlace = 1;  // 1..5
  int answer = 1;       // 1..5
  Outcome outcome = Outcome::Hit;  // Hit exactly when the answer is the target place
  char colourCode = '1';  // the settings' colour code as it stands: printable ASCII
  std::array<int, kPlaceCount> placeSymbols = {1, 2, 3, 4, 5};  // [place - 1]: symbol 1..5
  int soundMode = 1;   // the sound and visual reinforcement modes, 1..4
  int visualMode = 1;
  TestType testType = TestType::Clairvoyance;
  TrialDate trialDate{2000, 1, 1};
  TrialClock startTime{0, 0, 0};  // when the trial was ready for the answer
  std::int32_t elapsedSeconds = 0;  // 0..65535
  RecordStem fileStem{'N', 'O', 'N', 'A', 'M', 'E', ' ', ' '};

  // The symbol shown at the target place, and at the answered place, 1..5.
  [[nodiscard]] int TargetSymbol() const { return SymbolAt(targetPlace); }
  [[nodiscard]] int AnswerSymbol() const { return SymbolAt(answer); }
  friend bool operator==(const TrialRecord&, const TrialRecord&) = default;

 private:
  [[nodiscard]] int SymbolAt(int place) const {
    assert(place >= 1 && place <= kPlaceCount);
    return placeSymbols[static_cast<std::size_t>(place - 1)];
  }
};

// The 43 characters of a trial, without the line end. The trial must be one TrialFault finds
// nothing in: anything else is a programmer mistake and asserts.
[[nodiscard]] std::string FormatTrial(const TrialRecord& trial);

// Why a line is not a record line; None for one that is.
enum class LineFault {
  None,
  BrokenLineEnd,     // a CR or a character 26 with other bytes between the text and the LF
  Length,            // its text is not 43 characters
  TargetPlace,       // column 1 is not 1..5
  Answer,            // column 2 is not 1..5
  Outcome,           // column 3 is not H or M
  OutcomeDisagrees,  // H with target and answer apart, or M with them equal
  ColourCode,        // column 4 is not a printable character
  SymbolDigits,      // columns 5 to 9 hold something other than 1..5
  NotAPermutation,   // ... or a symbol twice
  SoundMode,         // column 10 is not 1..4
  VisualMode,        // column 11 is not 1..4
  TestType,          // column 12 is not C or P
  Date,              // columns 13 to 22 are not a date in the line's form
  StartTime,         // columns 23 to 30 are not a time of day in the line's form
  ElapsedSeconds,    // columns 31 to 35 are not 0..65535 in the line's form
  FileStem,          // columns 36 to 43 are not a stem the name entry could give
};

// The first field of `trial`, column by column, whose value no record line can hold (a place or
// a mode out of range, an outcome that disagrees, a date the line cannot write...); None when
// FormatTrial can write it, and ParseTrial then reads the very same trial back.
[[nodiscard]] LineFault TrialFault(const TrialRecord& trial);

// A sentence naming the fault, e.g. "the outcome disagrees with the target and the answer".
[[nodiscard]] std::string_view DescribeLineFault(LineFault fault);

struct ParsedTrial {
  TrialRecord trial;  // meaningful only without a fault
  LineFault fault = LineFault::None;
  [[nodiscard]] bool ok() const { return fault == LineFault::None; }
};

// Reads the text of one line (without its line end) as the program writes it: exactly 43
// characters, every field in its form. The first fault met, column by column, is given.
[[nodiscard]] ParsedTrial ParseTrial(std::string_view text);

}  // namespace morvane
