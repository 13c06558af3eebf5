// The record line as a value: the example line of the format read field by field, a trial
// written and read back, and each way a line can fail to be a record line.
#include "record/trial_record.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Target 3 answered 3, colour 2, places 4 1 5 2 3, sound 1, visual 1, clairvoyance, 4 July 1993
// at 14:05:09, 3 seconds, stem NONAME.
constexpr std::string_view kExample = "33H24152311C1993- 7- 414: 5: 9    3NONAME  ";

// Reads the line into a value, checks the value member by member, then formats it again, so a
// mistake that reading and writing share still shows in the member checks.
TEST(TrialRecordTest, TheExampleLineReadsFieldByField) {
  const ParsedTrial parsed = ParseTrial(kExample);
  // Stops the test when the line is refused, since the members below mean nothing without a
  // successful parse; the fault's description goes into the failure message.
  ASSERT_TRUE(parsed.ok()) << DescribeLineFault(parsed.fault);
  const TrialRecord& t = parsed.trial;
  EXPECT_EQ(t.targetPlace, 3);
  EXPECT_EQ(t.answer, 3);
  EXPECT_EQ(t.outcome, Outcome::Hit);
  EXPECT_EQ(t.colourCode, '2');
  EXPECT_EQ(t.placeSymbols, (std::array<int, 5>{4, 1, 5, 2, 3}));
  // The symbol is looked up through the place, which counts from 1: place 3 of 4 1 5 2 3 holds 5.
  // Target and answer are the same place here, so both give 5.
  EXPECT_EQ(t.TargetSymbol(), 5);
  EXPECT_EQ(t.AnswerSymbol(), 5);
  EXPECT_EQ(t.soundMode, 1);
  EXPECT_EQ(t.visualMode, 1);
  EXPECT_EQ(t.testType, TestType::Clairvoyance);
  EXPECT_EQ(t.trialDate, (TrialDate{1993, 7, 4}));
  EXPECT_EQ(t.startTime, (TrialClock{14, 5, 9}));
  EXPECT_EQ(t.elapsedSeconds, 3);
  // The stem keeps its padding to eight characters, so the two trailing blanks belong to the
  // expected value.
  EXPECT_EQ(std::string(t.fileStem.begin(), t.fileStem.end()), "NONAME  ");
  EXPECT_EQ(FormatTrial(t), kExample);
}

// Goes the other way from the example test: the value is built by hand and the line is the result.
// Target and answer differ, so a mix-up of the two shows, as it could not in a hit.
TEST(TrialRecordTest, ATrialFromPlainValuesIsItsLine) {
  // Target 2 answered 5 (a miss), colour 3, places 5 4 3 2 1, sound 4 (none), visual 2 (hit),
  // precognition, 29 February 2024 at 08:00:30, 61 seconds, stem ALICE.
  const TrialRecord trial{.targetPlace = 2,
                          .answer = 5,
                          .outcome = Outcome::Miss,
                          .colourCode = '3',
                          .placeSymbols = {5, 4, 3, 2, 1},
                          .soundMode = 4,
                          .visualMode = 2,
                          .testType = TestType::Precognition,
                          .trialDate = {2024, 2, 29},
                          .startTime = {8, 0, 30},
                          .elapsedSeconds = 61,
                          .fileStem = {'A', 'L', 'I', 'C', 'E', ' ', ' ', ' '}};
  EXPECT_EQ(TrialFault(trial), LineFault::None);
  // Place 2 of 5 4 3 2 1 holds 4, and place 5 holds 1.
  EXPECT_EQ(trial.TargetSymbol(), 4);
  EXPECT_EQ(trial.AnswerSymbol(), 1);
  // Numbers are padded on the left with blanks and the stem on the right: month 2 becomes " 2",
  // hour 8 becomes " 8" and 61 seconds becomes "   61".
  EXPECT_EQ(FormatTrial(trial), "25M35432142P2024- 2-29 8: 0:30   61ALICE   ");
  const ParsedTrial back = ParseTrial(FormatTrial(trial));
  ASSERT_TRUE(back.ok()) << DescribeLineFault(back.fault);
  EXPECT_EQ(back.trial, trial);
}

// Checks the value side of the rules: TrialFault must find what is wrong in a trial that was
// filled in by code and has not passed through ParseTrial.
TEST(TrialRecordTest, ValuesNoLineCanHoldAreNamedBeforeFormatting) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing; each
    // one edits the trial it is handed.
    void (*change)(TrialRecord&);
    LineFault fault;
  };
  // Where one change would break two rules, the table either changes a second member or fixes
  // which fault comes first. Answer 6 is made a miss so that only the answer is wrong. Target
  // place 0 also disagrees with its outcome H, yet TargetPlace is the fault expected, so the range
  // check has to come before the comparison of places.
  const Case cases[] = {
      {"target place 0", [](TrialRecord& t) { t.targetPlace = 0; }, LineFault::TargetPlace},
      {"target place 6", [](TrialRecord& t) { t.targetPlace = 6; t.answer = 6; }, LineFault::TargetPlace},
      {"answer 6", [](TrialRecord& t) { t.answer = 6; t.outcome = Outcome::Miss; }, LineFault::Answer},
      {"a hit on another place", [](TrialRecord& t) { t.answer = 4; }, LineFault::OutcomeDisagrees},
      {"a miss on the target", [](TrialRecord& t) { t.outcome = Outcome::Miss; }, LineFault::OutcomeDisagrees},
      {"outcome out of the enum", [](TrialRecord& t) { t.outcome = static_cast<Outcome>(7); }, LineFault::Outcome},
      {"colour code a tab", [](TrialRecord& t) { t.colourCode = '\t'; }, LineFault::ColourCode},
      {"symbol 0", [](TrialRecord& t) { t.placeSymbols = {0, 1, 5, 2, 3}; }, LineFault::SymbolDigits},
      {"symbol 10", [](TrialRecord& t) { t.placeSymbols = {4, 1, 10, 2, 3}; }, LineFault::SymbolDigits},
      {"symbol twice", [](TrialRecord& t) { t.placeSymbols = {4, 4, 5, 2, 3}; }, LineFault::NotAPermutation},
      {"sound 0", [](TrialRecord& t) { t.soundMode = 0; }, LineFault::SoundMode},
      {"visual 5", [](TrialRecord& t) { t.visualMode = 5; }, LineFault::VisualMode},
      {"type out of the enum", [](TrialRecord& t) { t.testType = static_cast<TestType>(2); }, LineFault::TestType},
      {"year 10000", [](TrialRecord& t) { t.trialDate.year = 10000; }, LineFault::Date},
      {"month 13", [](TrialRecord& t) { t.trialDate.month = 13; }, LineFault::Date},
      {"day 0", [](TrialRecord& t) { t.trialDate.day = 0; }, LineFault::Date},
      {"hour 24", [](TrialRecord& t) { t.startTime.hour = 24; }, LineFault::StartTime},
      {"second 60", [](TrialRecord& t) { t.startTime.second = 60; }, LineFault::StartTime},
      {"elapsed -1", [](TrialRecord& t) { t.elapsedSeconds = -1; }, LineFault::ElapsedSeconds},
      {"elapsed 65536", [](TrialRecord& t) { t.elapsedSeconds = 65536; }, LineFault::ElapsedSeconds},
      {"a blank stem", [](TrialRecord& t) { t.fileStem.fill(' '); }, LineFault::FileStem},
      {"a stem with a path", [](TrialRecord& t) { t.fileStem = {'.', '.', '/', 'x', ' ', ' ', ' ', ' '}; }, LineFault::FileStem},
  };
  const TrialRecord good = ParseTrial(kExample).trial;
  // The cases each spoil a good trial, so the starting point must itself be free of faults, or a
  // case could pass for the wrong reason.
  ASSERT_EQ(TrialFault(good), LineFault::None);
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    TrialRecord trial = good;
    c.change(trial);
    EXPECT_EQ(TrialFault(trial), c.fault) << c.what;
  }
}

// Takes lines at the limits of their fields: years 0 and 9999, 65535 seconds, 29 February in the
// leap year 2000, a one-letter stem and one made of punctuation.
TEST(TrialRecordTest, ExtremeTrialsSurviveTheRoundTrip) {
  // In the first line the date, time, seconds and stem are all at full width and touch:
  // "2024-12-31", "23:59:58", "65535", "ABCDEFGH". Nothing but the column positions tells them
  // apart.
  const char* lines[] = {
      "15M13254144P2024-12-3123:59:5865535ABCDEFGH",
      "22H35412313C   0- 1- 1 0: 0: 0    0A       ",
      "41M25314232P9999-10-3110:30:40  105X_(1)   ",
      "55H54321544P2000- 2-29 9: 9: 9    9{}^%$#@!",
      "12M12345121C2000- 1- 1 0: 0: 0    0A       ",
      "12M 2345121C2000- 1- 1 0: 0: 0    0A       ",  // a blank colour code, as written for one
  };
  for (const char* line : lines) {
    const ParsedTrial parsed = ParseTrial(line);
    ASSERT_TRUE(parsed.ok()) << line << ": " << DescribeLineFault(parsed.fault);
    // What ParseTrial accepts, TrialFault must accept too; the two sets of rules have to be
    // changed together.
    EXPECT_EQ(TrialFault(parsed.trial), LineFault::None) << line;
    EXPECT_EQ(FormatTrial(parsed.trial), line);
  }
}

// Checks the text side of the rules. Except for the three length cases, the table overwrites
// columns of the good line, so the length stays right and the fault comes from the field's
// content.
TEST(TrialRecordTest, EachFaultIsNamed) {
  const std::string good(kExample);
  // The example with `text` put at column `column`.
  const auto with = [&](std::size_t column, std::string_view text) {
    std::string line = good;
    // Columns count from 1 and string positions from 0, hence the subtraction. As many characters
    // are replaced as are put in: column 13 with "19930" turns "1993-" into "19930" and moves
    // nothing after it.
    line.replace(column - 1, text.size(), text);
    return line;
  };
  // The lengths tried are 42, 44 and 0, around the 43 characters of a good line. A target of 6 in
  // column 1 also contradicts the H, but TargetPlace is expected, so the order of the checks is
  // part of what is tested.
  const struct {
    std::string line;
    LineFault fault;
  } cases[] = {
      {good.substr(0, 42), LineFault::Length},
      {good + " ", LineFault::Length},
      {"", LineFault::Length},
      {with(1, "0"), LineFault::TargetPlace},
      {with(1, "6"), LineFault::TargetPlace},
      {with(2, " "), LineFault::Answer},
      {with(3, "h"), LineFault::Outcome},
      {with(2, "4"), LineFault::OutcomeDisagrees},   // H, target 3, answer 4
      {with(3, "M"), LineFault::OutcomeDisagrees},   // M, target 3, answer 3
      {with(4, "\x7f"), LineFault::ColourCode},
      {with(4, "\t"), LineFault::ColourCode},
      {with(5, "0"), LineFault::SymbolDigits},
      {with(9, "6"), LineFault::SymbolDigits},
      {with(5, "11523"), LineFault::NotAPermutation},
      {with(10, "5"), LineFault::SoundMode},
      {with(11, "0"), LineFault::VisualMode},
      {with(12, "c"), LineFault::TestType},
      {with(13, "19930"), LineFault::Date},          // no separator at 17
      {with(18, "07"), LineFault::Date},             // a zero for padding
      {with(18, "13"), LineFault::Date},
      {with(21, " 0"), LineFault::Date},
      {with(13, "    "), LineFault::Date},           // a blank year
      {with(23, "24"), LineFault::StartTime},
      {with(26, "60"), LineFault::StartTime},
      {with(25, "-"), LineFault::StartTime},
      {with(29, " x"), LineFault::StartTime},
      {with(31, "65536"), LineFault::ElapsedSeconds},
      {with(31, "    -"), LineFault::ElapsedSeconds},
      {with(31, "     "), LineFault::ElapsedSeconds},
      {with(31, "  2.5"), LineFault::ElapsedSeconds},
      {with(31, "   03"), LineFault::ElapsedSeconds},
      {with(31, "3    "), LineFault::ElapsedSeconds},  // left-aligned
      {with(36, "        "), LineFault::FileStem},
      {with(36, " NONAME "), LineFault::FileStem},
      {with(36, "NO NAME "), LineFault::FileStem},
      {with(36, "../x    "), LineFault::FileStem},
  };
  for (const auto& c : cases) {
    const ParsedTrial parsed = ParseTrial(c.line);
    EXPECT_EQ(parsed.fault, c.fault) << '"' << c.line << "\": " << DescribeLineFault(parsed.fault);
    // A fault without words would leave a user with an empty message, so the description is
    // checked for the faults in this table as well.
    EXPECT_FALSE(DescribeLineFault(parsed.fault).empty());
  }
}

// Walks the fields in line order and checks that each starts just after the one before it, so a
// gap or an overlap fails at the field that follows it.
TEST(TrialRecordTest, TheLayoutCoversTheLineOnceInOrder) {
  namespace col = record_columns;
  // The list is kept by hand in column order; a field added to the format must be added here at
  // its place, or the walk stops matching.
  const RecordField layout[] = {
      col::kTargetPlace, col::kAnswer,     col::kOutcome,   col::kColourCode,
      col::kPlaceSymbols, col::kSoundMode, col::kVisualMode, col::kTestType,
      col::kTrialDate,   col::kStartTime,  col::kElapsedSeconds, col::kFileStem,
  };
  std::size_t next = 1;
  for (const RecordField& field : layout) {
    EXPECT_EQ(field.first, next) << field.name;
    // Goes on from the field's own end, not from the expected one, so one misplaced field does not
    // make all the later ones fail. Place symbols in columns 5 to 9 give 10 for the sound mode.
    next = field.Last() + 1;
  }
  // After the last field the next free column must be one past the line's length: 44 for a line of
  // 43.
  EXPECT_EQ(next, kTrialRecordLength + 1);
}

}  // namespace
}  // namespace morvane
