// The main menu: its picture, composed once over the symbol border and captured, and one
// pass of the menu loop, which restores the picture, reads a valid key and runs its screen.
#include "shell/menu.h"

#include <array>
#include <string_view>

#include "analysis/summary_screen.h"
#include "settings/change_defaults.h"
#include "shell/information.h"
#include "symbols/symbols.h"
#include "testrun/trial_loop.h"
#include "ui/keys.h"
#include "ui/notice.h"
#include "ui/screen_text.h"
#include "ui/text_styles.h"

namespace morvane {
namespace {

constexpr std::array<ScreenText, 5> kMenuLines = {{
    {50, 35, "I  Information"},
    {50, 55, "C  Change defaults"},
    {50, 75, "T  Test"},
    {50, 95, "A  Analysis"},
    {50, 115, "Q  Quit"},
}};

// SmallSymbol k is cut from the border's top row, where the symbols stand in the order 1..5.
constexpr std::array<Corners, 5> kSmallSymbolCuts = {{
    {0, 0, 26, 26},
    {49, 0, 75, 26},
    {98, 0, 124, 26},
    {148, 0, 174, 26},
    {197, 0, 223, 26},
}};

constexpr std::string_view kMenuKeys = "ICTAQ";
constexpr std::string_view kWrongKeyNotice = "  Must be I C T A or Q  ";
constexpr ScreenText kInformationHeading = {0, 0, "         MORVANE"};

[[nodiscard]] bool IsMenuKey(char key) {
  return kMenuKeys.find(key) != std::string_view::npos;
}

}  // namespace

void BuildMenuPicture(Platform& platform, ImageStore& images) {
  DrawSymbolBorder(platform);
  for (std::size_t k = 0; k < kSmallSymbolCuts.size(); ++k) {
    const Corners& cut = kSmallSymbolCuts[k];
    platform.GetImage(cut.x1, cut.y1, cut.x2, cut.y2, images.smallSymbol[k]);
  }
  LargeText(platform);
  WriteTexts(platform, kMenuLines);
  platform.GetImage(0, 0, Platform::GetMaxX(), Platform::GetMaxY(), images.menuScreen);
}

void MenuStep(Platform& platform, Settings& settings, ImageStore& images, char& menuKey,
              TrialSource& trials) {
  // On the first pass the freshly built menu is still on the screen.
  if (menuKey != 'X') platform.ClearDevice();
  platform.PutImage(0, 0, images.menuScreen, PutMode::Copy);

  char changeFlag = 'X';
  char testFlag = 'X';
  char analysisFlag = 'X';

  for (;;) {
    menuKey = UpCase(platform.ReadKey());
    const bool closed = menuKey == 'C' && trials.Defaults() == DefaultsChange::Fixed;
    if (IsMenuKey(menuKey) && !closed) break;
    ShowNotice(platform, NoticeBeepFor(settings), images.noticeSave, kWrongKeyNotice);
  }

  switch (menuKey) {
    case 'I':
      platform.ClearDevice();
      LargeText(platform);
      WriteText(platform, kInformationHeading);
      SmallText(platform);
      ShowInformation(platform);
      break;
    case 'C':
      while (changeFlag != 'Q') ChangeDefaults(platform, settings, images, changeFlag, menuKey);
      break;
    case 'T':
      while (testFlag != 'Y') RunTest(platform, settings, images, testFlag, menuKey, trials);
      break;
    case 'A':
      while (analysisFlag != 'Y') ShowSummaryAnalysis(platform, settings, images.noticeSave, analysisFlag);
      break;
    default:  // 'Q': the start-up loop ends the program
      break;
  }
}

}  // namespace morvane
