// The summary analysis screen.
#include "analysis/summary_screen.h"

namespace morvane {

void ShowSummaryAnalysis(Platform&, const Settings&, ImageStore&, char& key) { key = 'Y'; }

}  // namespace morvane
