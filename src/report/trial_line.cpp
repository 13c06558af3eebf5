// The 43-column record line, checked column by column.
#include "report/trial_line.h"

#include <algorithm>

namespace morvane::report {
namespace {

constexpr std::size_t kLineLength = 43;

// A right-aligned number padded with blanks on the left: at least one digit, nothing after.
bool ReadPadded(std::string_view field, int& value) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i == field.size()) return false;
  // Padding is blanks, never zeros.
  if (field[i] == '0' && i + 1 < field.size()) return false;
  long number = 0;
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
    number = number * 10 + (field[i] - '0');
  }
  value = static_cast<int>(number);
  return true;
}

bool ReadDigit(char c, int low, int high, int& value) {
  if (c < '0' + low || c > '0' + high) return false;
  value = c - '0';
  return true;
}

int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string_view Trial::Stem() const {
  std::string_view text(stem.data(), stem.size());
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

const char* ParseTrialLine(std::string_view line, Trial& trial) {
  if (line.size() != kLineLength) return "not 43 characters long";
  if (!std::all_of(line.begin(), line.end(), [](char c) { return c >= 32 && c <= 126; })) {
    return "holds characters that are not printable ASCII";
  }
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
  if (line[16] != '-' || line[19] != '-' || !ReadPadded(line.substr(12, 4), trial.year) ||
      !ReadPadded(line.substr(17, 2), trial.month) || !ReadPadded(line.substr(20, 2), trial.day) ||
      trial.month < 1 || trial.month > 12 || trial.day < 1 ||
      trial.day > DaysInMonth(trial.year, trial.month)) {
    return "date is not a date";
  }
  if (line[24] != ':' || line[27] != ':' || !ReadPadded(line.substr(22, 2), trial.hour) ||
      !ReadPadded(line.substr(25, 2), trial.minute) ||
      !ReadPadded(line.substr(28, 2), trial.second) || trial.hour > 23 || trial.minute > 59 ||
      trial.second > 59) {
    return "start time is not a time of day";
  }
  int elapsed = 0;
  if (!ReadPadded(line.substr(30, 5), elapsed) || elapsed > 65535) {
    return "elapsed seconds are not a number 0 to 65535";
  }
  trial.elapsedSeconds = static_cast<std::uint32_t>(elapsed);
  if (line[35] == ' ') return "file stem is blank";
  std::copy_n(line.begin() + 35, 8, trial.stem.begin());
  return nullptr;
}

}  // namespace morvane::report
