// The title screen: the name, the card back, the five cards dealt, the tune, the prompt.
#pragma once

#include "platform/platform.h"
#include "settings/settings.h"
#include "symbols/image_store.h"

namespace morvane {

// Shows the title once and captures CardBack and SymbolCard 1..5; returns after a key.
void ShowTitle(Platform& platform, const Settings& settings, ImageStore& images);
// The twelve notes; returns when the last has ended (14,040 ms).
void PlayTune(Platform& platform);

}  // namespace morvane
