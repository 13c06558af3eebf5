// The two-second notice: a short message alone on the screen, then the screen as it was.
// The one way the program tells of a wrong key or a failure.
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "settings/settings.h"
#include "symbols/image_store.h"

namespace morvane {

// Shows the first 30 characters of message for 2000 ms (with a beep unless sound is NONE),
// then restores every pixel. Leaves LargeText selected and the position at (0, 0).
void ShowNotice(Platform& platform, const Settings& settings, ImageStore& images,
                std::string_view message);

}  // namespace morvane
