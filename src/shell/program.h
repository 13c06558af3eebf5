// The program's entry: start-up, the title, the menu loop and the way out.
#pragma once

#include "machine/host.h"

namespace morvane {

// Runs the whole program on `host` and returns its exit code.
[[nodiscard]] int RunProgram(Host& host);

}  // namespace morvane
