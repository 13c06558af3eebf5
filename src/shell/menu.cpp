// The main menu.
#include "shell/menu.h"

namespace morvane {

void BuildMenuPicture(Platform&, ImageStore&) {}
void MenuStep(Platform& platform, Settings&, ImageStore&, char& menuKey) {
  menuKey = static_cast<char>(platform.ReadKey());
  menuKey = 'Q';
}

}  // namespace morvane
