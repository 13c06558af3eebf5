// The information page.
#include "shell/information.h"

namespace morvane {

void ShowInformation(Platform& platform) { (void)platform.ReadKey(); }

}  // namespace morvane
