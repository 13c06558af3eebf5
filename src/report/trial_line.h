// One trial as the report reads it from a record line, and why a line is not a record line.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace morvane::report {

struct Trial {
  int targetPlace = 1;  // 1..5
  int answer = 1;       // 1..5
  bool hit = false;
  char colourCode = '1';
  std::array<int, 5> placeSymbols{};  // symbol 1..5 shown at places 1..5
  int soundMode = 1;
  int visualMode = 1;
  char testType = 'C';
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::uint32_t elapsedSeconds = 0;
  std::array<char, 8> stem{};

  [[nodiscard]] int TargetSymbol() const { return placeSymbols[targetPlace - 1]; }
  [[nodiscard]] int AnswerSymbol() const { return placeSymbols[answer - 1]; }
  // The stem without its padding blanks.
  [[nodiscard]] std::string_view Stem() const;
};

// Reads a line (its characters before the line end); nullptr when it is a record line, else
// the reason it is not, as a sentence fragment ("outcome disagrees with target and answer").
[[nodiscard]] const char* ParseTrialLine(std::string_view line, Trial& trial);

}  // namespace morvane::report
