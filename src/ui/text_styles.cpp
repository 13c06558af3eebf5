// The two text styles every screen writes in. The user size is set before the font is
// selected, so the selection picks up the new size.
#include "ui/text_styles.h"

namespace morvane {

void LargeText(Platform& platform) {
  platform.SetUserCharSize(25, 32, 9, 16);
  platform.SetTextStyle(kTriplexFont, 0, 0);
}

void SmallText(Platform& platform) {
  platform.SetUserCharSize(1, 1, 1, 1);
  platform.SetTextStyle(kSmallFont, 0, 0);
}

}  // namespace morvane
