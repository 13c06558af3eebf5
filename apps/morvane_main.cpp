// The program people run: MORVANE in a window, with the keyboard, the speaker and the clock of
// this machine. Takes no arguments; the exit code is the program's own.
#include "process/process.h"
#include "hosts/sdl/sdl_host.h"
#include "shell/program.h"

int main() {
  // Before the window and the speaker open their connections, which would otherwise take the
  // number of a closed standard descriptor.
  if (!morvane::PrepareProcess()) return 1;
  morvane::sdl::SdlHost host;
  return morvane::RunProgram(host);
}
