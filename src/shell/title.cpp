// The title screen and its tune.
#include "shell/title.h"

namespace morvane {

void ShowTitle(Platform& platform, const Settings&, ImageStore&) { (void)platform.ReadKey(); }
void PlayTune(Platform&) {}

}  // namespace morvane
