// The 43-column record line, checked column by column.
#include "report/trial_line.h"

#include <algorithm>
#include <cstring>

namespace morvane::report {
namespace {

// Turns one record line of fixed columns into a Trial, or names the first fault found in it.
// ParseTrialLine checks length and characters, then goes through the columns from left to right
// with small readers for digits and padded numbers, storing fields as it passes. No state is kept
// between calls.
constexpr std::size_t kLineLength = 43;

// A right-aligned number padded with blanks on the left, never zeros: at least one digit,
// nothing after it.
template <int width>
bool ReadPadded(const char* field, int& value) {
  // The skip stops before the last column, so an all-blank field fails as a non-digit. " 7" gives
  // 7 and " 0" gives 0, but "07" is refused. The value is written only on success.
  int i = 0;
  while (i < width - 1 && field[i] == ' ') ++i;
  // Padding is blanks, never zeros; the last column always holds a digit.
  if (field[i] == '0' && i + 1 < width) return false;
  int number = 0;
  for (; i < width; ++i) {
    // A character below '0' wraps round to a huge unsigned number, so the one comparison refuses
    // both sides.
    const unsigned digit = static_cast<unsigned char>(field[i]) - '0';
    if (digit > 9) return false;
    number = number * 10 + static_cast<int>(digit);
  }
  value = number;
  return true;
}

bool ReadDigit(char c, int low, int high, int& value) {
  if (c < '0' + low || c > '0' + high) return false;
  value = c - '0';
  return true;
}

// Whether all 43 characters are printable ASCII (32..126), eight at a time: a byte is out when
// its top bit is set, when subtracting 32 borrows, or when adding 1 reaches the top bit.
bool AllPrintable(const char* line) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kTops = 0x8080808080808080;
  std::uint64_t out = 0;
  auto check = [&](std::uint64_t x) {
    // Borrows and carries can cross into the next byte, but only out of a byte that is itself out
    // of range, so a good line is never refused. For example, 31 - 32 borrows, and 127 + 1 sets
    // the top bit.
    out |= (x & kTops) | ((x - 32 * kOnes) & ~x & kTops) | ((x + kOnes) & kTops);
  };
  for (std::size_t at = 0; at + 8 <= kLineLength; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, line + at, 8);
    check(word);
  }
  // The last three characters, padded with blanks.
  std::uint64_t tail = 0x2020202020202020;
  // Five words covered columns 0 to 39; this overwrites three of the eight blanks, and the others
  // pass the check.
  std::memcpy(&tail, line + 40, 3);
  check(tail);
  return out == 0;
}

// The month must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string_view Trial::Stem() const {
  // The result points into this Trial and is valid only as long as its stem is.
  std::string_view text(stem.data(), stem.size());
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// Returns nullptr for a good line, otherwise a constant sentence. After a fault the trial may be
// partly filled and must not be used.
const char* ParseTrialLine(std::string_view text, Trial& trial) {
  if (text.size() != kLineLength) return "not 43 characters long";
  const char* line = text.data();
  if (!AllPrintable(line)) return "holds characters that are not printable ASCII";
  if (!ReadDigit(line[0], 1, 5, trial.targetPlace)) return "target place is not a digit 1 to 5";
  if (!ReadDigit(line[1], 1, 5, trial.answer)) return "answer is not a digit 1 to 5";
  if (line[2] != 'H' && line[2] != 'M') return "outcome is not H or M";
  trial.hit = line[2] == 'H';
  if (trial.hit != (trial.targetPlace == trial.answer)) {
    return "outcome disagrees with target and answer";
  }
  if (line[3] < '1' || line[3] > '3') return "colour code is not 1, 2 or 3";
  trial.colourCode = line[3];
  int seen = 0;
  for (int place = 0; place < 5; ++place) {
    int symbol = 0;
    // Bit n of seen marks symbol n. Five digits from 1 to 5 without a repeat must be a
    // permutation; "11345" fails at its second 1.
    if (!ReadDigit(line[4 + place], 1, 5, symbol) || (seen & (1 << symbol)) != 0) {
      return "place symbols are not a permutation of 1 to 5";
    }
    seen |= 1 << symbol;
    trial.placeSymbols[place] = symbol;
  }
  if (!ReadDigit(line[9], 1, 4, trial.soundMode)) return "sound mode is not a digit 1 to 4";
  if (!ReadDigit(line[10], 1, 4, trial.visualMode)) return "visual mode is not a digit 1 to 4";
  if (line[11] != 'C' && line[11] != 'P') return "test type is not C or P";
  trial.testType = line[11];
  // The order matters: DaysInMonth comes last, once the month is known to be in range.
  if (line[16] != '-' || line[19] != '-' || !ReadPadded<4>(line + 12, trial.year) ||
      !ReadPadded<2>(line + 17, trial.month) || !ReadPadded<2>(line + 20, trial.day) ||
      trial.month < 1 || trial.month > 12 || trial.day < 1 ||
      trial.day > DaysInMonth(trial.year, trial.month)) {
    return "date is not a date";
  }
  if (line[24] != ':' || line[27] != ':' || !ReadPadded<2>(line + 22, trial.hour) ||
      !ReadPadded<2>(line + 25, trial.minute) || !ReadPadded<2>(line + 28, trial.second) ||
      trial.hour > 23 || trial.minute > 59 || trial.second > 59) {
    return "start time is not a time of day";
  }
  int elapsed = 0;
  // Five columns can hold up to 99999, hence the upper limit.
  if (!ReadPadded<5>(line + 30, elapsed) || elapsed > 65535) {
    return "elapsed seconds are not a number 0 to 65535";
  }
  trial.elapsedSeconds = static_cast<std::uint32_t>(elapsed);
  // Only the first column is tested, so a stem has to start there; blanks after it are padding.
  if (line[35] == ' ') return "file stem is blank";
  std::copy_n(line + 35, 8, trial.stem.begin());
  return nullptr;
}

}  // namespace morvane::report
