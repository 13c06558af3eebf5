// The record file's failure message.
#include "ui/disk_problems.h"

#include <string_view>

#include "ui/text_styles.h"

namespace morvane {
namespace {

constexpr int kProblemX = 0, kProblemY = 190;
constexpr std::string_view kDiskProblems = "  Disk Problems !";
constexpr int kProblemHz = 440;
constexpr int kProblemMs = 1000;

}  // namespace

void ShowDiskProblems(Platform& platform) {
  platform.ClearDevice();
  platform.MoveTo(kProblemX, kProblemY);
  // The last ten rows of the screen hold the small style whole; the large one would be cut in
  // half, as it is in force after the analysis menu.
  SmallText(platform);
  platform.OutText(kDiskProblems);
  platform.Sound(kProblemHz);
  platform.Delay(kProblemMs);
  platform.NoSound();
}

}  // namespace morvane
