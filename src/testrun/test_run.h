// The test screen of menu choice T: a run of at most 25 trials.
#pragma once

#include "platform/platform.h"
#include "settings/settings.h"
#include "symbols/image_store.h"

namespace morvane {

// Runs the trials and sets doneFlag to 'Y'. When a trial cannot be recorded the run ends
// and menuKey becomes 'Q'.
void RunTest(Platform& platform, const Settings& settings, ImageStore& images, char& doneFlag,
             char& menuKey);

}  // namespace morvane
