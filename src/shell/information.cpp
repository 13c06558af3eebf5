// The information page of menu choice I: what each trial record holds and what the analysis
// computes, in the small style under the heading the menu has written.
#include "shell/information.h"

#include <array>
#include <string_view>

namespace morvane {
namespace {

struct PageLine {
  int y;
  std::string_view text;
};

constexpr std::array<PageLine, 10> kPage = {{
    {40, "     Each trial is saved in full detail to be used  "},
    {50, "latter for a full analysis.  Each ASCII record    "},
    {60, "saves: the time, date, color of the screen, type  "},
    {70, "of test, elapsed time in seconds, the image of the"},
    {80, "target, the place of all the targets on the     "},
    {90, "screen, the current name of the record file.     "},
    {100, "     The analysis screen computes the probability,"},
    {110, "the confidence level, and the next level      "},
    {120, "analysises the differences among proportions."},
    {190, "  Press any key"},
}};

}  // namespace

void ShowInformation(Platform& platform) {
  for (const PageLine& line : kPage) {
    platform.MoveTo(0, line.y);
    platform.OutText(line.text);
  }
  // Any key only leaves the page; a special key leaves its second code for the menu.
  (void)platform.ReadKey();
}

}  // namespace morvane
