// The real machine behind the program: an SDL window for the screen and the keyboard, SDL audio
// for the speaker, and the system's clocks and random source.
#include "hosts/sdl/sdl_host.h"

#include <sys/random.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <thread>

#include "machine/program_exit.h"
#include "hosts/sdl/timing_log.h"

namespace morvane::sdl {
namespace {

// Window events are answered at least this often while the program sleeps.
constexpr auto kLongestUnansweredWait = std::chrono::milliseconds(10);
// The last stretch of a sleep is left to the system's precise sleep: SDL's event wait counts
// whole milliseconds on a millisecond clock and may return up to two late.
constexpr auto kPreciseStretch = std::chrono::milliseconds(3);
// A key wait looks at the requests to stop (noted on other threads, or in an X call) at least
// this often.
constexpr int kLongestBlindWaitMs = 100;

}  // namespace

SdlHost::SdlHost() {
  // A windowed program: the desktop's compositor stays on, so the window does not flicker.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // SIGINT and SIGTERM are ours to answer, with their own exit codes.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

SdlHost::~SdlHost() {
  speaker_.Close();
  // Nothing more is said to an X server that is gone.
  if (stopRequests_.DisplayLost()) {
    display_.Abandon();
    return;
  }
  display_.Close();
  SDL_Quit();
}

std::optional<std::string> SdlHost::Prepare(StartStage stage) {
  if (stage != StartStage::Graphics) return std::nullopt;  // the driver and fonts are built in
  if (auto refusal = display_.Open()) return refusal;
  stopRequests_.WatchDisplayOf(display_.Window());
  SDL_StartTextInput();
  speaker_.Open();
  return std::nullopt;
}

void SdlHost::CloseScreen() {
  speaker_.Close();
  if (stopRequests_.DisplayLost()) {
    display_.Abandon();
  } else {
    display_.Close();
  }
}

void SdlHost::WriteTextLine(std::string_view line) { std::cout << line << std::endl; }

void SdlHost::Trace(const TraceEvent& event) {
  if (event.kind != TraceKind::Chain || chainProblemSaid_) return;
  chainProblemSaid_ = true;
  std::cerr << "morvane: a trial was kept, but its line in the record's hash chain could not be "
               "made (" << event.text << "); later trials are kept unchained until it can"
            << std::endl;
  if (display_.IsOpen()) {
    SDL_SetWindowTitle(display_.Window(), "MORVANE - the record's chain is not being written");
  }
}

void SdlHost::Present(const Framebuffer& screen, const Palette& palette) {
  display_.Show(screen, palette);
}

std::uint8_t SdlHost::WaitKey() {
  LogTiming("key-wait", 0);
  HandlePending();
  while (!keys_.HasCode()) {
    // Keys taken in before a request to stop are still read; the wait after them ends here.
    StopIfAsked();
    SDL_Event event;
    if (const auto untilRest = speaker_.UntilRest()) {
      // Woken once more when the speaker may rest, then the wait is for events alone.
      if (SDL_WaitEventTimeout(&event, static_cast<int>(untilRest->count()) + 1) == 1) {
        Handle(event);
      }
      speaker_.RestIfQuiet();
    } else if (SDL_WaitEventTimeout(&event, kLongestBlindWaitMs) == 1) {
      Handle(event);
    } else if (SDL_WasInit(SDL_INIT_EVENTS) == 0) {
      // The event system itself is gone; waiting on would spin, and no key can come.
      throw ProgramExit{1};
    }
    HandlePending();
  }
  return keys_.PopCode();
}

void SdlHost::ToneOn(int hz) { speaker_.ToneOn(hz); }

void SdlHost::ToneOff() { speaker_.ToneOff(); }

void SdlHost::SleepUntil(Millis deadline) {
  const Clock::time_point wakeUp = start_ + std::chrono::milliseconds(deadline);
  for (;;) {
    HandlePending();
    // A sleep is where a stop takes effect, keys typed ahead or not.
    StopIfAsked();
    speaker_.RestIfQuiet();
    const auto remaining = wakeUp - Clock::now();
    if (remaining <= Clock::duration::zero()) break;
    const auto waitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(remaining - kPreciseStretch).count();
    if (waitMs < 1) {
      std::this_thread::sleep_until(wakeUp);
      break;
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(std::min<std::int64_t>(
                                         waitMs, kLongestUnansweredWait.count()))) == 1) {
      Handle(event);
    }
  }
  if (TimingLogOn()) {
    LogTiming("sleep-overshoot",
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - wakeUp).count());
  }
}

Millis SdlHost::Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
}

ClockReading SdlHost::LocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  ClockReading reading;
  reading.year = local.tm_year + 1900;
  reading.month = local.tm_mon + 1;
  reading.day = local.tm_mday;
  reading.dayOfWeek = local.tm_wday;
  reading.hour = local.tm_hour;
  reading.minute = local.tm_min;
  reading.second = local.tm_sec;
  reading.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  return reading;
}

std::uint64_t SdlHost::Entropy() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) == static_cast<ssize_t>(sizeof bits)) return bits;
  // No kernel source (very old kernel or a sandbox): the clock's nanoseconds still differ
  // from run to run.
  return static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
}

void SdlHost::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      NoteStop(0);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        NoteStop(0);
        break;
      }
      display_.HandleWindowEvent(event.window);
      break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      display_.HandleRenderReset();
      break;
    case SDL_KEYDOWN: {
      const SDL_Keysym& key = event.key.keysym;
      ignoreText_ = true;
      // A held key repeats; one press is one answer.
      if (event.key.repeat != 0) {
        LogTiming("key-repeat", 0);
        break;
      }
      if (IsFullScreenToggle(key.sym, key.mod)) {
        display_.ToggleFullScreen();
        break;
      }
      if (auto classic = KeyFromKeyDown(key.sym, key.mod)) {
        Queue(*classic);
        break;
      }
      ignoreText_ = false;  // its character comes as text input
      break;
    }
    case SDL_KEYUP:
      ignoreText_ = false;
      break;
    case SDL_TEXTINPUT:
      // SDL sends a key press's text right after the press itself.
      if (ignoreText_) {
        ignoreText_ = false;
        break;
      }
      for (std::string_view text = event.text.text; !text.empty();) {
        if (auto classic = KeyFromCharacter(TakeCharacter(text))) Queue(*classic);
      }
      break;
    default:
      break;
  }
}

void SdlHost::Queue(ClassicKey key) {
  // Logged as it is taken in, so the benchmark can time each key to its frame.
  const bool kept = keys_.Push(key);
  LogTiming(kept ? "key" : "key-dropped", key.code, key.scan);
}

void SdlHost::HandlePending() {
  NoteStopRequests();
  // Once a stop is asked for, the events after it are left unread: a key typed after the close
  // is nobody's, and a display that is gone is not drawn on.
  SDL_Event event;
  while (!stopCode_ && SDL_PollEvent(&event) == 1) Handle(event);
  NoteStopRequests();
  if (!stopCode_) display_.DrawIfNeeded();
}

void SdlHost::NoteStopRequests() {
  if (const std::optional<int> code = stopRequests_.ExitCode()) NoteStop(*code);
}

void SdlHost::NoteStop(int exitCode) {
  if (!stopCode_) stopCode_ = exitCode;
}

void SdlHost::StopIfAsked() {
  NoteStopRequests();
  if (stopCode_) throw ProgramExit{*stopCode_};
}

}  // namespace morvane::sdl
