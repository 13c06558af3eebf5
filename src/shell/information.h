// The information page of menu choice I: one page about what each trial records and
// what the analysis computes.
#pragma once

#include "machine/platform.h"

namespace morvane {

// Writes the page below the menu's heading and returns after any key.
void ShowInformation(Platform& platform);

}  // namespace morvane
