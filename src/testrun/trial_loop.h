// The test screen of menu choice T: a run of at most 25 trials, with its answer row, the
// face-down card and the answer-time arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "machine/platform.h"
#include "settings/settings.h"
#include "symbols/image_store.h"
#include "symbols/symbols.h"
#include "testrun/trial_source.h"

namespace morvane {

// A clock reading without its hundredths.
struct TimeOfDay {
  int hour, minute, second;
};

// Whole seconds from start to end in 16-bit arithmetic: the difference of the two readings,
// plus a day when the end hour is below the start hour, modulo 65536. An end one second before
// the start gives 65535.
[[nodiscard]] std::uint16_t ElapsedSeconds(TimeOfDay start, TimeOfDay end);

// The answer time to record: `clockSeconds` (ElapsedSeconds of the two clock readings), unless
// the steady clock's `steadyMillis` over the same answer disagree with it by more than two
// seconds (the time of day was set, or moved for summer time, while the person chose); then the
// steady clock's whole seconds, modulo 65536 like the arithmetic.
[[nodiscard]] std::uint16_t AnswerSeconds(std::uint16_t clockSeconds, Millis steadyMillis);

// Draws the frame and labels of the answer row, takes the deal from the source and puts each
// place's small symbol in its cell. Returns the deal; nothing, with only the frame drawn, when
// the source has no trial left.
[[nodiscard]] std::optional<PlaceSymbols> DrawAnswerRow(Platform& platform,
                                                        const ImageStore& images,
                                                        TrialSource& source);

// Moves the face-down card from cardPosition (1..3) to one of the two other positions, each
// with even chance, and puts the card back there.
void MoveCardBack(Platform& platform, const ImageStore& images, int& cardPosition);

// Runs the trials of one run, dealt, scored and stored through `source` under the settings it
// gives for the run, and sets doneFlag to 'Y'. When a trial cannot be recorded the run ends
// and menuKey becomes 'Q'.
void RunTest(Platform& platform, const Settings& settings, ImageStore& images, char& doneFlag,
             char& menuKey, TrialSource& source);

// The same run with the trials drawn and recorded on this machine.
void RunTest(Platform& platform, const Settings& settings, ImageStore& images, char& doneFlag,
             char& menuKey);

}  // namespace morvane
