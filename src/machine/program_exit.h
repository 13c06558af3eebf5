// The one way the program ends early: thrown, and caught by the program's entry,
// so that hosts still see the end (event log, screenshot) and resources unwind.
#pragma once

namespace morvane {

struct ProgramExit {
  int code;
};

}  // namespace morvane
