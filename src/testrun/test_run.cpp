// The test screen and the trial loop.
#include "testrun/test_run.h"

namespace morvane {

void RunTest(Platform&, const Settings&, ImageStore&, char& doneFlag, char&) { doneFlag = 'Y'; }

}  // namespace morvane
