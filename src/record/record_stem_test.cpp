// The stem rule and the two file-name rules, and which stems may name a file.
#include "record/record_stem.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Turns all eight characters into a string, padding blanks included, so the comparison below also
// proves how the stem is padded.
std::string Text(const RecordStem& stem) { return std::string(stem.begin(), stem.end()); }

TEST(RecordStemTest, StemIsTheNameBeforeItsFirstDotPaddedToEight) {
  const struct {
    const char* name;
    const char* stem;
    const char* writerName;
    const char* readerName;
  } cases[] = {
      {"NONAME.ESP", "NONAME  ", "NONAME.ESP", "NONAME.ESP"},
      {"ABCDEFGH.ESP", "ABCDEFGH", "ABCDEFGH.ESP", "ABCDEFGH.ESP"},
      {"A.ESP", "A       ", "A.ESP", "A.ESP"},
      {"ABCDEFGHIJ", "ABCDEFGH", "ABCDEFGH.ESP", "ABCDEFGH.ESP"},
      {"AB.C.ESP", "AB      ", "AB.ESP", "AB.ESP"},
  };
  // Streaming the input name makes a failed check say which row it came from.
  for (const auto& c : cases) {
    const RecordStem stem = StemOf(c.name);
    EXPECT_EQ(Text(stem), c.stem) << c.name;
    EXPECT_EQ(WriterFileName(stem), c.writerName) << c.name;
    EXPECT_EQ(ReaderFileName(stem), c.readerName) << c.name;
  }
}

// StemOf cuts at the first dot, so ".ESP", "" and "../x.ESP" all give eight blanks and fail on the
// blank first character; "/etc" is the row that puts a slash in the stem.
TEST(RecordStemTest, OnlyStemsTheNameEntryCouldTypeAreSafe) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"NONAME.ESP", true}, {"a-b_(c)&.ESP", true}, {"{X}^%$#@!", true},
      {".ESP", false},      {"", false},            {"A B.ESP", false},
      {"../x.ESP", false},  {"/etc", false},        {"A\tB.ESP", false},
      {" AB.ESP", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeStem(StemOf(c.name)), c.safe) << c.name;
  // Starts from an accepted stem and spoils one character, so the carriage return alone accounts
  // for the refusal.
  RecordStem withControl = StemOf("AB.ESP");
  withControl[1] = '\r';
  EXPECT_FALSE(IsSafeStem(withControl));
}

}  // namespace
}  // namespace morvane
