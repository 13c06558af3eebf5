// The record file's failure message, shown by the test run and the summary analysis.
#pragma once

#include "machine/platform.h"

namespace morvane {

// The screen cleared, "  Disk Problems !" at (0, 190) in the text style in force, and a 440 Hz
// tone of 1000 ms.
void ShowDiskProblems(Platform& platform);

}  // namespace morvane
