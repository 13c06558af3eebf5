// The two-second notice.
#include "shell/notice.h"

namespace morvane {

void ShowNotice(Platform&, const Settings&, ImageStore&, std::string_view) {}

}  // namespace morvane
