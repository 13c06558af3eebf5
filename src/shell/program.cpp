// The program's entry: start-up, the title, the menu loop and the way out.
#include "shell/program.h"

#include <cstdio>
#include <new>
#include <string>

#include "files/files.h"
#include "machine/platform.h"
#include "machine/program_exit.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "shell/menu.h"
#include "shell/title.h"
#include "symbols/image_store.h"

namespace morvane {
namespace {

// Registers the driver and fonts and brings up graphics; any failure ends the program with
// exit code 1 before ESPPARAM.DAT is touched.
void StartGraphics(Platform& platform) {
  if (platform.RegisterBGIdriver() < 0) {
    platform.WriteTextLine("Error registering driver: " + platform.GraphErrorMsg(platform.GraphResult()));
    throw ProgramExit{1};
  }
  if (platform.RegisterBGIfont(kTriplexFont) < 0 || platform.RegisterBGIfont(kSmallFont) < 0) {
    platform.WriteTextLine("Error registering font: " + platform.GraphErrorMsg(platform.GraphResult()));
    throw ProgramExit{1};
  }
  int driver = 1;
  int mode = 1;
  platform.InitGraph(driver, mode, "");
  const int result = platform.GraphResult();
  if (result != kGraphOk) {
    platform.WriteTextLine("Graphics error : " + platform.GraphErrorMsg(result));
    platform.WriteTextLine("(You probably don't have a graphics card!)");
    platform.WriteTextLine("Program aborted...");
    throw ProgramExit{1};
  }
}

// Graphics up, settings loaded and applied, the image store allocated with its two blank images.
ImageStore StartUp(Platform& platform, Settings& settings) {
  StartGraphics(platform);
  LoadSettings(platform, settings);
  ApplyScreenSettings(platform, settings);
  platform.SetViewPort(0, 0, Platform::GetMaxX(), Platform::GetMaxY(), true);
  ImageStore images = ImageStore::Allocate();
  platform.GetImage(1, 1, 8, 10, images.cursorCell);
  platform.GetImage(0, 0, 60, 90, images.blankCard);
  return images;
}

}  // namespace

int RunProgram(Host& host) {
  LocalTrialSource local;
  return RunProgram(host, local);
}

int RunProgram(Host& host, TrialSource& trials) {
  Platform platform(host);
  try {
    Settings settings;
    ImageStore images = StartUp(platform, settings);
    ShowTitle(platform, settings, images);
    BuildMenuPicture(platform, images);
    char menuKey = 'X';
    while (menuKey != 'Q') MenuStep(platform, settings, images, menuKey, trials);
    platform.CloseGraph();
    platform.RestoreCrtMode();
    return 0;
  } catch (const ProgramExit& exit) {
    platform.CloseGraph();
    platform.RestoreCrtMode();
    return exit.code;
  } catch (const IoFailure& failure) {
    // The one fatal I/O stop: the screen closed first, so that the message is seen.
    platform.CloseGraph();
    platform.RestoreCrtMode();
    const std::string line = failure.Message() + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return failure.ExitCode();
  } catch (const std::bad_alloc&) {
    platform.CloseGraph();
    platform.RestoreCrtMode();
    platform.WriteTextLine("Not enough memory: program aborted...");
    return 1;
  }
}

}  // namespace morvane
