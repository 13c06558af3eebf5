// The program people run: MORVANE in a window, with the keyboard, the speaker and the clock of
// this machine. Takes no arguments; the exit code is the program's own.
#include "platform/sdl/sdl_host.h"
#include "shell/program.h"

int main() {
  morvane::sdl::SdlHost host;
  return morvane::RunProgram(host);
}
