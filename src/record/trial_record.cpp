// The record line: written and read field by field through the one column layout.
#include "record/trial_record.h"

#include <cassert>

namespace morvane {
namespace {

namespace col = record_columns;

// Writes value right-aligned in the field, blanks on the left.
void PutRight(std::string& line, RecordField field, unsigned value) {
  // Fills from the last column leftwards, lowest digit first. Once value has run down to 0 the
  // remaining columns become blanks, but the last column gets a digit whatever the value: in a
  // field of width 2, 7 gives " 7" and 0 gives " 0".
  for (std::size_t i = field.width; i-- > 0;) {
    line[field.Offset() + i] =
        value == 0 && i + 1 < field.width ? ' ' : static_cast<char>('0' + value % 10);
    value /= 10;
  }
  // Anything left here is high digits that found no column: 123 in a field of width 2 writes "23"
  // and leaves 1. The ranges TrialFault checks keep each number within its field.
  assert(value == 0 && "number wider than its field");
}

// Writes the field's first column only, so it suits fields of width 1.
void Put(std::string& line, RecordField field, char c) { line[field.Offset()] = c; }

// How a character reads in a number's field: its digit value (a blank adds nothing), whether it
// is a digit, and whether it may start the number: a blank or 1..9. One look-up a character, and
// the loops over a field unrolled at every optimisation level: the report reads every line of
// every record through here.
constexpr std::uint8_t kDigitValue = 0x0f;
// The flags sit above the low four bits, so one byte holds both a digit's value and its kind.
constexpr std::uint8_t kDigit = 0x10;
// Left off '0', which is how a leading zero is refused.
constexpr std::uint8_t kMayStart = 0x20;
// Separate from kMayStart because 1..9 carry that flag too; this one alone tells that the run of
// blanks goes on.
constexpr std::uint8_t kBlank = 0x40;
// Built at compile time and indexed by the unsigned character. '5' reads 0x35, '0' reads 0x10 and
// a blank 0x60; any character not set here stays 0 and so passes neither mask in ReadRight.
constexpr std::array<std::uint8_t, 256> kNumberCharacters = [] {
  std::array<std::uint8_t, 256> readings{};
  for (std::uint8_t digit = 0; digit <= 9; ++digit) {
    readings['0' + digit] = digit | kDigit | (digit > 0 ? kMayStart : 0);
  }
  readings[' '] = kBlank | kMayStart;
  return readings;
}();

// A number right-aligned in its field: blanks, then digits without a leading zero (a lone 0
// allowed); false for anything else, a blank field included. Until the first digit, each
// character may be a blank or 1..9; after it, and at the field's end, only a digit.
template <const RecordField& Field>
[[nodiscard]] bool ReadRight(std::string_view text, unsigned& value) {
  // Not bounds-checked: the text must reach the field's end, which ParseTrial ensures by testing
  // the length first.
  const char* field = text.data() + Field.Offset();
  bool form = true;
  bool blanksSoFar = true;
  value = 0;
#pragma GCC unroll 5
  // " 7" passes: the blank may start, the 7 is a digit in the last column, and value ends as 7.
  // "07" fails because 0 may not start, "7 " because a blank follows a digit, and "  " because the
  // last column must hold a digit.
  for (std::size_t i = 0; i < Field.width; ++i) {
    const std::uint8_t reading = kNumberCharacters[static_cast<unsigned char>(field[i])];
    // Uses blanksSoFar as the earlier characters left it, so it has to be worked out before the
    // update below.
    const std::uint8_t allowed = blanksSoFar && i + 1 < Field.width ? kMayStart : kDigit;
    form &= (reading & allowed) != 0;
    blanksSoFar &= (reading & kBlank) != 0;
    // Goes on adding after a bad character, so value means something only when the result is true.
    // Five columns give at most 99999, within a 32-bit unsigned.
    value = value * 10 + (reading & kDigitValue);
  }
  return form;
}

// Leaves out untouched on failure. The range is tested before the narrowing cast, so high must not
// exceed 65535; 70000 in a five-column field is refused rather than wrapped.
template <const RecordField& Field>
[[nodiscard]] bool ReadInRange(std::string_view text, unsigned low, unsigned high,
                               std::uint16_t& out) {
  unsigned value = 0;
  if (!ReadRight<Field>(text, value) || value < low || value > high) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

[[nodiscard]] constexpr bool IsPlace(int place) { return place >= 1 && place <= kPlaceCount; }
[[nodiscard]] constexpr bool IsMode(int mode) { return mode >= 1 && mode <= kModeCount; }
// Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they lie above
// '~').
[[nodiscard]] constexpr bool IsPrintable(char c) { return c >= ' ' && c <= '~'; }

// A place, symbol or mode as the digit the line writes for it; NumberOfCode reads it back.
[[nodiscard]] constexpr char DigitCode(int value) { return static_cast<char>('0' + value); }

// The columns count from 1 and the text from 0, hence the - 1.
[[nodiscard]] bool SeparatorsAt(std::string_view text, const std::array<std::size_t, 2>& columns,
                                char separator) {
  return text[columns[0] - 1] == separator && text[columns[1] - 1] == separator;
}

// The five place symbols: SymbolDigits unless each is 1..5, then NotAPermutation unless each of
// the five appears, told apart by the set of symbols seen as bits.
[[nodiscard]] LineFault PlaceSymbolsFault(const std::array<int, kPlaceCount>& symbols) {
  // One bit for each symbol: with five places this is 31.
  constexpr unsigned kAllSymbols = (1u << kPlaceCount) - 1;
  bool places = true;
  unsigned seen = 0;
#pragma GCC unroll 5
  for (const int symbol : symbols) {
    places &= IsPlace(symbol);
    // The test guards the shift, since symbol 0 would shift by -1, which is undefined. Symbols 1 2
    // 2 4 5 set bits worth 27, not 31, so the repeated 2 shows as a missing 3.
    seen |= IsPlace(symbol) ? 1u << (symbol - 1) : 0;
  }
  if (!places) return LineFault::SymbolDigits;
  if (seen != kAllSymbols) return LineFault::NotAPermutation;
  return LineFault::None;
}

// A character outside 1..5 is stored as 0 by NumberOfCode, and PlaceSymbolsFault then reports it
// as SymbolDigits.
[[nodiscard]] LineFault ReadPlaceSymbols(std::string_view text, TrialRecord& trial) {
  const char* codes = text.data() + col::kPlaceSymbols.Offset();
#pragma GCC unroll 5
  for (std::size_t place = 0; place < trial.placeSymbols.size(); ++place) {
    trial.placeSymbols[place] = NumberOfCode(codes[place], kPlaceCount);
  }
  return PlaceSymbolsFault(trial.placeSymbols);
}

// Compares two truths, so it fails both for a hit with differing places and for a miss with equal
// ones. Any outcome but Hit counts as a miss here, so callers check the outcome itself first.
[[nodiscard]] bool OutcomeAgrees(const TrialRecord& trial) {
  return (trial.outcome == Outcome::Hit) == (trial.targetPlace == trial.answer);
}

// Reads columns 1 to 12 from left to right and stops at the first fault, which is what makes the
// reported fault the leftmost one. Fields after it keep their defaults.
[[nodiscard]] LineFault ReadCodes(std::string_view text, TrialRecord& trial) {
  trial.targetPlace = NumberOfCode(text[col::kTargetPlace.Offset()], kPlaceCount);
  if (!IsPlace(trial.targetPlace)) return LineFault::TargetPlace;
  trial.answer = NumberOfCode(text[col::kAnswer.Offset()], kPlaceCount);
  if (!IsPlace(trial.answer)) return LineFault::Answer;
  const char outcome = text[col::kOutcome.Offset()];
  if (outcome == CodeOf(Outcome::Hit)) {
    trial.outcome = Outcome::Hit;
  } else if (outcome == CodeOf(Outcome::Miss)) {
    trial.outcome = Outcome::Miss;
  } else {
    return LineFault::Outcome;
  }
  // Has to follow the reading of both places and the outcome, as it compares all three.
  if (!OutcomeAgrees(trial)) return LineFault::OutcomeDisagrees;
  trial.colourCode = text[col::kColourCode.Offset()];
  if (!IsPrintable(trial.colourCode)) return LineFault::ColourCode;
  if (const LineFault fault = ReadPlaceSymbols(text, trial); fault != LineFault::None) {
    return fault;
  }
  trial.soundMode = NumberOfCode(text[col::kSoundMode.Offset()], kModeCount);
  if (!IsMode(trial.soundMode)) return LineFault::SoundMode;
  trial.visualMode = NumberOfCode(text[col::kVisualMode.Offset()], kModeCount);
  if (!IsMode(trial.visualMode)) return LineFault::VisualMode;
  const char type = text[col::kTestType.Offset()];
  if (type == CodeOf(TestType::Clairvoyance)) {
    trial.testType = TestType::Clairvoyance;
  } else if (type == CodeOf(TestType::Precognition)) {
    trial.testType = TestType::Precognition;
  } else {
    return LineFault::TestType;
  }
  return LineFault::None;
}

[[nodiscard]] bool InRange(unsigned value, unsigned low, unsigned high) {
  return value >= low && value <= high;
}

// Reads columns 13 to 35. Within the date and the time the separators are tested before the
// numbers, and each part is checked against its own range alone, the day against 1..31 whatever
// the month.
[[nodiscard]] LineFault ReadTimes(std::string_view text, TrialRecord& trial) {
  TrialDate& date = trial.trialDate;
  if (!SeparatorsAt(text, col::kDateSeparatorColumns, col::kDateSeparator) ||
      !ReadInRange<col::kYear>(text, 0, 9999, date.year) ||
      !ReadInRange<col::kMonth>(text, 1, 12, date.month) ||
      !ReadInRange<col::kDay>(text, 1, 31, date.day)) {
    return LineFault::Date;
  }
  TrialClock& clock = trial.startTime;
  if (!SeparatorsAt(text, col::kTimeSeparatorColumns, col::kTimeSeparator) ||
      !ReadInRange<col::kHour>(text, 0, 23, clock.hour) ||
      !ReadInRange<col::kMinute>(text, 0, 59, clock.minute) ||
      !ReadInRange<col::kSecond>(text, 0, 59, clock.second)) {
    return LineFault::StartTime;
  }
  // ReadInRange writes to a 16-bit target, while the trial keeps the seconds in 32 bits, so the
  // value passes through a local.
  std::uint16_t elapsed = 0;
  if (!ReadInRange<col::kElapsedSeconds>(text, 0, 65535, elapsed)) {
    return LineFault::ElapsedSeconds;
  }
  trial.elapsedSeconds = elapsed;
  return LineFault::None;
}

}  // namespace

// Applies the same limits in the same order as ParseTrial, but to values instead of characters. A
// limit changed in one must change in the other, or a trial could be written that does not read
// back.
LineFault TrialFault(const TrialRecord& trial) {
  if (!IsPlace(trial.targetPlace)) return LineFault::TargetPlace;
  if (!IsPlace(trial.answer)) return LineFault::Answer;
  // An enum can hold a number that is none of its enumerators, and CodeOf would write such an
  // outcome as M. The test also has to come before OutcomeAgrees, which takes anything but Hit for
  // a miss.
  if (trial.outcome != Outcome::Hit && trial.outcome != Outcome::Miss) return LineFault::Outcome;
  if (!OutcomeAgrees(trial)) return LineFault::OutcomeDisagrees;
  if (!IsPrintable(trial.colourCode)) return LineFault::ColourCode;
  if (const LineFault fault = PlaceSymbolsFault(trial.placeSymbols); fault != LineFault::None) {
    return fault;
  }
  if (!IsMode(trial.soundMode)) return LineFault::SoundMode;
  if (!IsMode(trial.visualMode)) return LineFault::VisualMode;
  if (trial.testType != TestType::Clairvoyance && trial.testType != TestType::Precognition) {
    return LineFault::TestType;
  }
  const TrialDate& date = trial.trialDate;
  if (!InRange(date.year, 0, 9999) || !InRange(date.month, 1, 12) || !InRange(date.day, 1, 31)) {
    return LineFault::Date;
  }
  const TrialClock& clock = trial.startTime;
  if (!InRange(clock.hour, 0, 23) || !InRange(clock.minute, 0, 59) ||
      !InRange(clock.second, 0, 59)) {
    return LineFault::StartTime;
  }
  // The field is signed, and FormatTrial casts it to unsigned, where a negative count would become
  // a huge number.
  if (trial.elapsedSeconds < 0 || trial.elapsedSeconds > 65535) return LineFault::ElapsedSeconds;
  if (!IsSafeStem(trial.fileStem)) return LineFault::FileStem;
  return LineFault::None;
}

std::string FormatTrial(const TrialRecord& trial) {
  assert(TrialFault(trial) == LineFault::None);
  // The line has its full length from the start and each field overwrites its own columns, so the
  // order of the writes below does not matter.
  std::string line(kTrialRecordLength, ' ');
  Put(line, col::kTargetPlace, DigitCode(trial.targetPlace));
  Put(line, col::kAnswer, DigitCode(trial.answer));
  Put(line, col::kOutcome, CodeOf(trial.outcome));
  Put(line, col::kColourCode, trial.colourCode);
  // The symbol of place 1 goes to column 5 and that of place 5 to column 9: {3, 1, 2, 5, 4} is
  // written "31254".
  for (std::size_t place = 0; place < trial.placeSymbols.size(); ++place) {
    line[col::kPlaceSymbols.Offset() + place] = DigitCode(trial.placeSymbols[place]);
  }
  Put(line, col::kSoundMode, DigitCode(trial.soundMode));
  Put(line, col::kVisualMode, DigitCode(trial.visualMode));
  Put(line, col::kTestType, CodeOf(trial.testType));
  PutRight(line, col::kYear, trial.trialDate.year);
  PutRight(line, col::kMonth, trial.trialDate.month);
  PutRight(line, col::kDay, trial.trialDate.day);
  // PutRight pads with blanks, so with the separators 1 January 2000 becomes "2000- 1- 1", the
  // form ReadRight insists on.
  for (const std::size_t column : col::kDateSeparatorColumns) line[column - 1] = col::kDateSeparator;
  PutRight(line, col::kHour, trial.startTime.hour);
  PutRight(line, col::kMinute, trial.startTime.minute);
  PutRight(line, col::kSecond, trial.startTime.second);
  for (const std::size_t column : col::kTimeSeparatorColumns) line[column - 1] = col::kTimeSeparator;
  PutRight(line, col::kElapsedSeconds, static_cast<unsigned>(trial.elapsedSeconds));
  // Copied with its trailing blanks, which fill the line's last columns.
  for (std::size_t i = 0; i < trial.fileStem.size(); ++i) {
    line[col::kFileStem.Offset() + i] = trial.fileStem[i];
  }
  return line;
}

ParsedTrial ParseTrial(std::string_view text) {
  ParsedTrial parsed;
  // Comes first because the readers below index the text by fixed columns without any bounds check
  // of their own.
  if (text.size() != kTrialRecordLength) {
    parsed.fault = LineFault::Length;
    return parsed;
  }
  parsed.fault = ReadCodes(text, parsed.trial);
  // Each later step runs only while no fault is set, so the first one found is kept.
  if (parsed.fault == LineFault::None) parsed.fault = ReadTimes(text, parsed.trial);
  if (parsed.fault == LineFault::None) {
    // The stem is copied before it is checked, so after a FileStem fault the trial still holds the
    // refused stem; callers must look at ok() before using it.
    for (std::size_t i = 0; i < kStemLength; ++i) {
      parsed.trial.fileStem[i] = text[col::kFileStem.Offset() + i];
    }
    if (!IsSafeStem(parsed.trial.fileStem)) parsed.fault = LineFault::FileStem;
  }
  return parsed;
}

std::string_view DescribeLineFault(LineFault fault) {
  // The views returned point at string literals, so they stay valid for the whole run. A new
  // LineFault needs its own case here, or it falls through to the text at the end.
  switch (fault) {
    case LineFault::None:
      return "a record line";
    case LineFault::BrokenLineEnd:
      return "other characters stand between the line and its line end";
    case LineFault::Length:
      return "the line is not 43 characters long";
    case LineFault::TargetPlace:
      return "the target place (column 1) is not 1 to 5";
    case LineFault::Answer:
      return "the answer (column 2) is not 1 to 5";
    case LineFault::Outcome:
      return "the outcome (column 3) is not H or M";
    case LineFault::OutcomeDisagrees:
      return "the outcome disagrees with the target and the answer";
    case LineFault::ColourCode:
      return "the colour code (column 4) is not a printable character";
    case LineFault::SymbolDigits:
      return "the place symbols (columns 5 to 9) are not all 1 to 5";
    case LineFault::NotAPermutation:
      return "the place symbols (columns 5 to 9) repeat a symbol";
    case LineFault::SoundMode:
      return "the sound mode (column 10) is not 1 to 4";
    case LineFault::VisualMode:
      return "the visual mode (column 11) is not 1 to 4";
    case LineFault::TestType:
      return "the test type (column 12) is not C or P";
    case LineFault::Date:
      return "the date (columns 13 to 22) is not a date as the program writes it";
    case LineFault::StartTime:
      return "the start time (columns 23 to 30) is not a time as the program writes it";
    case LineFault::ElapsedSeconds:
      return "the elapsed seconds (columns 31 to 35) are not 0 to 65535 as the program writes them";
    case LineFault::FileStem:
      return "the file stem (columns 36 to 43) is not one the name entry could give";
  }
  return "unknown fault";
}

}  // namespace morvane
