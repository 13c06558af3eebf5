// Record lines read column by column, and the reasons a line is not one.
#include "report/trial_line.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane::report {
namespace {

// The worked line: target 3, answer 3, a hit, colour 2, symbols 4 1 5 2 3, sound and visual 1,
// clairvoyance, 4 July 1993 at 14:05:09, 3 seconds, stem NONAME.
constexpr std::string_view kGood = "33H2415231" "1C1993- 7- 414: 5: 9    3NONAME  ";

// The column counts from 1, as the record's columns do, hence the minus one. The text overwrites
// as many characters as it holds, so the line stays 43 long as long as the text ends by column 43.
std::string With(std::size_t column, std::string_view text) {
  std::string line(kGood);
  line.replace(column - 1, text.size(), text);
  return line;
}

TEST(TrialLineTest, ReadsEveryColumn) {
  Trial t;
  ASSERT_EQ(ParseTrialLine(kGood, t), nullptr);
  EXPECT_EQ(t.targetPlace, 3);
  EXPECT_EQ(t.answer, 3);
  EXPECT_TRUE(t.hit);
  EXPECT_EQ(t.colourCode, '2');
  EXPECT_EQ(t.placeSymbols, (std::array<int, 5>{4, 1, 5, 2, 3}));
  EXPECT_EQ(t.TargetSymbol(), 5);
  EXPECT_EQ(t.AnswerSymbol(), 5);
  EXPECT_EQ(t.soundMode, 1);
  EXPECT_EQ(t.visualMode, 1);
  EXPECT_EQ(t.testType, 'C');
  EXPECT_EQ(t.year, 1993);
  EXPECT_EQ(t.month, 7);
  EXPECT_EQ(t.day, 4);
  EXPECT_EQ(t.hour, 14);
  EXPECT_EQ(t.minute, 5);
  EXPECT_EQ(t.second, 9);
  EXPECT_EQ(t.elapsedSeconds, 3u);
  EXPECT_EQ(t.Stem(), "NONAME");

  // Target 5 and answer 2 make a miss, and the symbols 4 1 5 2 3 show 3 at place 5 and 1 at place
  // 2. The same Trial is filled again, so hit has to go from true back to false.
  ASSERT_EQ(ParseTrialLine(With(1, "52M") .substr(0, 43), t), nullptr);
  EXPECT_FALSE(t.hit);
  EXPECT_EQ(t.TargetSymbol(), 3);
  EXPECT_EQ(t.AnswerSymbol(), 1);
  // Five digits fill columns 31 to 35 and the stem fills 36 to 43, so neither field has padding
  // left.
  ASSERT_EQ(ParseTrialLine(With(31, "65535ABCDEFGH"), t), nullptr);
  EXPECT_EQ(t.elapsedSeconds, 65535u);
  EXPECT_EQ(t.Stem(), "ABCDEFGH");
  // 2000 divides by 400, so it is a leap year although it ends a century.
  ASSERT_EQ(ParseTrialLine(With(13, "2000- 2-29"), t), nullptr);
}

TEST(TrialLineTest, RefusesWhatNoRunWrites) {
  struct Case {
    std::string line;
    std::string_view reason;
  };
  // Nearly every line spoils the good one in one field. With(1, "0") also makes the H disagree
  // with the places, so its expected reason pins that the digit is judged before the outcome.
  // "1993-07-04" is refused because the month and day are padded with blanks, not zeros.
  const Case cases[] = {
      {std::string(kGood.substr(0, 42)), "not 43 characters long"},
      {std::string(kGood) + " ", "not 43 characters long"},
      {"", "not 43 characters long"},
      {With(1, "0"), "target place is not a digit 1 to 5"},
      {With(1, "6"), "target place is not a digit 1 to 5"},
      {With(2, " "), "answer is not a digit 1 to 5"},
      {With(3, "X"), "outcome is not H or M"},
      {With(1, "2"), "outcome disagrees with target and answer"},
      {With(3, "M"), "outcome disagrees with target and answer"},
      {With(4, "4"), "colour code is not 1, 2 or 3"},
      {With(5, "11523"), "place symbols are not a permutation of 1 to 5"},
      {With(5, "41526"), "place symbols are not a permutation of 1 to 5"},
      {With(10, "5"), "sound mode is not a digit 1 to 4"},
      {With(11, "0"), "visual mode is not a digit 1 to 4"},
      {With(12, "X"), "test type is not C or P"},
      {With(13, "1993-13- 4"), "date is not a date"},
      {With(13, "1993- 2-29"), "date is not a date"},
      {With(13, "1993-07-04"), "date is not a date"},
      {With(13, "1993 7 - 4"), "date is not a date"},
      {With(23, "24: 5: 9"), "start time is not a time of day"},
      {With(23, "14:60: 9"), "start time is not a time of day"},
      {With(31, "65536"), "elapsed seconds are not a number 0 to 65535"},
      {With(31, "     "), "elapsed seconds are not a number 0 to 65535"},
      {With(31, " 3   "), "elapsed seconds are not a number 0 to 65535"},
      {With(36, "        "), "file stem is blank"},
      {With(40, "\t"), "holds characters that are not printable ASCII"},
  };
  for (const Case& c : cases) {
    Trial t;
    const char* reason = ParseTrialLine(c.line, t);
    // The assertion ends the test when a line is accepted, because a string_view cannot be built
    // from nullptr.
    ASSERT_NE(reason, nullptr) << c.line;
    EXPECT_EQ(std::string_view(reason), c.reason) << c.line;
  }
}

}  // namespace
}  // namespace morvane::report
