// The program's entry: start-up, the title, the menu loop and the way out.
#include "shell/program.h"

#include "platform/platform.h"
#include "platform/program_exit.h"

namespace morvane {

int RunProgram(Host& host) {
  Platform platform(host);
  try {
    return 0;
  } catch (const ProgramExit& exit) {
    platform.CloseGraph();
    return exit.code;
  }
}

}  // namespace morvane
