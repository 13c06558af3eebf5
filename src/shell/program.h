// The program's entry: start-up, the title, the menu loop and the way out.
#pragma once

#include "machine/host.h"
#include "testrun/trial_source.h"

namespace morvane {

// Runs the whole program on `host`, its tests' trials drawn and recorded on this machine, and
// returns its exit code.
[[nodiscard]] int RunProgram(Host& host);

// The same, with the tests' trials dealt, scored and stored through `trials`.
[[nodiscard]] int RunProgram(Host& host, TrialSource& trials);

}  // namespace morvane
