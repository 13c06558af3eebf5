// The detailed analysis screen: the three hits/misses tables filled with counts and the three
// hit-proportion tests beside them.
#pragma once

#include "machine/image.h"
#include "machine/platform.h"
#include "settings/settings.h"

namespace morvane {

// Reads the record file named in settings in full, draws the tables by targets, positions and
// times with their counts and test results, and returns on Q (either case); any other key
// shows "  Must be Q " and the screen comes back. Returns at once, without waiting for a
// key, when the record file does not exist (its message has been shown).
void ShowDetailedAnalysis(Platform& platform, const Settings& settings, Image& noticeSave);

}  // namespace morvane
