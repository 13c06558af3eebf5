// The record file's failure message, as the test run and the summary analysis show it.
#include "ui/disk_problems.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_host.h"

namespace morvane {
namespace {

TEST(DiskProblemsTest, ClearsWritesTheWordsAtTheFootAndSoundsOneSecond) {
  testing::TestScreen screen;
  ShowDiskProblems(screen.platform);
  EXPECT_EQ(screen.host.events,
            (std::vector<std::string>{"clear", "text 0 190   Disk Problems !", "sound 440",
                                      "delay 1000", "nosound"}));
}

}  // namespace
}  // namespace morvane
