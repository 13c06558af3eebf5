// A small program for the window benchmark: opens the real window, then times Delay and tone
// starts (the speaker running and resting) through the classic services, with the window
// host's timing log (MORVANE_TIMING_LOG). Built by bench/window_bench.sh against the core
// library; not part of the program.
#include <cstdio>

#include "machine/platform.h"
#include "machine/program_exit.h"
#include "hosts/sdl/sdl_host.h"

int main() {
  morvane::sdl::SdlHost host;
  morvane::Platform platform(host);
  try {
    int driver = 1, mode = 1;
    platform.InitGraph(driver, mode, "");
    if (const int result = platform.GraphResult(); result != morvane::kGraphOk) {
      std::fprintf(stderr, "window_probe: %s\n", platform.GraphErrorMsg(result).c_str());
      return 1;
    }
    platform.Line(0, 0, 319, 199);
    platform.Delay(300);  // the window maps and is drawn first; not one of the timed delays
    // 200 delays of 1 to 25 ms, as the title and the notices use them.
    for (int i = 0; i < 200; ++i) platform.Delay(1 + (i * 7) % 25);
    // Tones started from silence, at uneven moments against the audio buffers.
    for (int i = 0; i < 40; ++i) {
      platform.Sound(440);
      platform.Delay(30);
      platform.NoSound();
      platform.Delay(21 + (i * 11) % 30);
    }
    // And from a resting speaker: each after silence long enough for it to rest.
    for (int i = 0; i < 40; ++i) {
      platform.Delay(300 + (i * 37) % 200);
      platform.Sound(440);
      platform.Delay(30);
      platform.NoSound();
    }
    platform.CloseGraph();
  } catch (const morvane::ProgramExit& exit) {
    return exit.code;
  }
  return 0;
}
