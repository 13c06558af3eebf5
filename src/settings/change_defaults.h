// The change-defaults screen of menu choice C: one option per call.
#pragma once

#include "machine/platform.h"
#include "settings/settings.h"
#include "symbols/image_store.h"

namespace morvane {

// Lists the settings, handles one option and sets doneFlag to its key (C, S, V, T, F or Q).
// Q saves the settings; when that fails, menuKey becomes 'Q' and the program ends after the pass.
void ChangeDefaults(Platform& platform, Settings& settings, ImageStore& images, char& doneFlag,
                    char& menuKey);

}  // namespace morvane
