// The title screen: the name, the card back, the five cards dealt, the tune, the prompt.
// Shown once per run; it is where the card images are captured.
#pragma once

#include "machine/platform.h"
#include "settings/settings.h"
#include "symbols/image_store.h"

namespace morvane {

// Shows the title once and captures CardBack and SymbolCard 1..5; returns after a key, with
// the title still on the screen and the fill style solid. Expects a blank screen and BlankCard
// already captured. The tune plays only for sound modes ALL, HIT and MISS.
void ShowTitle(Platform& platform, const Settings& settings, ImageStore& images);
// The twelve notes; returns when the last has ended (14,040 ms).
void PlayTune(Platform& platform);

}  // namespace morvane
