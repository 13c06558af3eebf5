// The summary analysis screen of menu choice A: the score, its chance, the chi-square test
// and the verdict, with the way on to the detailed analysis.
#pragma once

#include "machine/image.h"
#include "machine/platform.h"
#include "settings/settings.h"

namespace morvane {

// Shows the summary of the record file; sets key to 'Y' on Q or a missing file, and to 'M'
// after the detailed analysis has been shown (the menu then calls again). A file without a
// line shows its counts and ratio only: there is no score to test.
void ShowSummaryAnalysis(Platform& platform, const Settings& settings, Image& noticeSave,
                         char& key);

}  // namespace morvane
