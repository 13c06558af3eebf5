// Number texts of the analysis screens: widths, rounding (half-way values included), and the
// cut to 7 characters.
#include "analysis/number_text.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(NumberTextTest, RealsAreRoundedPaddedAndCut) {
  const struct {
    double value;
    int width, decimals;
    const char* expected;
  } cases[] = {
      {0.36, 6, 3, " 0.360"},
      {6.25, 6, 3, " 6.250"},
      {0.819, 6, 3, " 0.819"},
      {33.333333, 6, 3, "33.333"},
      {0.0468, 5, 3, "0.047"},
      {1.0, 5, 3, "1.000"},
      {0.0, 6, 3, " 0.000"},
      {0.0625, 6, 3, " 0.063"},       // exactly half-way: up
      {0.9996, 6, 3, " 1.000"},       // the carry runs into the units
      {9.9996, 6, 3, "10.000"},
      {1234.5678, 6, 3, "1234.56"},   // longer than 7: the tail goes
      {999.9996, 6, 3, "1000.00"},    // the carry makes it too long
      {2000.0, 6, 3, "2000.00"},
      {-1.5, 6, 3, "-1.500"},
      {-1e-17, 5, 3, "0.000"},        // a rounding dust below zero shows as zero
      {-0.0, 6, 3, " 0.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RealText(c.value, c.width, c.decimals), c.expected)
        << c.value << " in " << c.width << "." << c.decimals;
  }
}

TEST(NumberTextTest, CountsHaveNoLeadingBlanksOrZeros) {
  EXPECT_EQ(CountText(0), "0");
  EXPECT_EQ(CountText(17), "17");
  EXPECT_EQ(CountText(65536), "65536");
  EXPECT_EQ(CountText(4294967295u), "4294967295");
}

}  // namespace
}  // namespace morvane
