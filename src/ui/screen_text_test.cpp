// Names read from files are shown with what the fonts cannot draw as "?".
#include "ui/screen_text.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(PrintableTextTest, ReplacesWhatTheScreenCannotShow) {
  EXPECT_EQ(PrintableText("AB\n\x01~ .ESP"), "AB??~ .ESP");
  EXPECT_EQ(PrintableText("\x7f\xff"), "??");
}

}  // namespace
}  // namespace morvane
