// The change-defaults screen.
#include "settings/change_defaults.h"

namespace morvane {

void ChangeDefaults(Platform&, Settings&, ImageStore&, char& doneFlag, char&) { doneFlag = 'Q'; }

}  // namespace morvane
