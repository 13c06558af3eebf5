// The two-second notice: a short message alone on the screen, then the screen as it was.
// The one way the program tells of a wrong key or a failure.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/image.h"
#include "machine/platform.h"

namespace morvane {

// Whether a notice sounds its beep: the sound-reinforcement modes ALL, HIT and MISS do.
enum class NoticeBeep : std::uint8_t { Silent, Sounded };

// Shows the first 30 characters of message for 2000 ms (the first 500 of them with a beep when
// beep is Sounded), then restores every pixel from screenSave, which holds the screen meanwhile.
// Leaves LargeText selected and the position at (0, 0).
void ShowNotice(Platform& platform, NoticeBeep beep, Image& screenSave, std::string_view message);

}  // namespace morvane
