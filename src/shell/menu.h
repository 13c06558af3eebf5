// The main menu: its picture, built once at start-up and captured, and one pass of the
// menu loop, which the start-up loop repeats until the menu key is Q.
#pragma once

#include "machine/platform.h"
#include "settings/settings.h"
#include "symbols/image_store.h"
#include "testrun/trial_source.h"

namespace morvane {

// Draws the symbol border, captures SmallSymbol 1..5, writes the five menu lines and
// captures the whole screen as MenuScreen.
void BuildMenuPicture(Platform& platform, ImageStore& images);

// One pass: restores the menu, reads a valid key into menuKey (upper case) and runs its screen
// to the end; the test's trials come from `trials`. menuKey 'X' marks the first pass, whose
// screen is not cleared first. A screen may set menuKey to 'Q' to end the program after the pass.
void MenuStep(Platform& platform, Settings& settings, ImageStore& images, char& menuKey,
              TrialSource& trials);

}  // namespace morvane
