// The narrow fence between the program and the machine it runs on.
// Three hosts implement it: the SDL window (hosts/sdl), the recording script host
// (hosts/script) and the web page (hosts/web).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine/framebuffer.h"
#include "machine/palette.h"

namespace morvane {

// Milliseconds on the host's monotonic clock.
using Millis = std::int64_t;

enum class StartStage { Driver, Font, Graphics };

struct ClockReading {
  int year = 2000, month = 1, day = 1, dayOfWeek = 6;  // 0 Sunday
  int hour = 12, minute = 0, second = 0, hundredths = 0;
};

// What a recording host is told, besides the calls it serves itself.
// Chain: a record line was kept but its chain line could not be made (the text says how and
// names the chain file); not one of the classic operations, and nothing is drawn for it.
enum class TraceKind { Key, Text, Clear, Put, Sound, NoSound, Delay, Mode, BkColor, TextScreen, Chain };

// The event's name in an event log ("key", "text", ..., "textscreen").
[[nodiscard]] constexpr std::string_view EventName(TraceKind kind) {
  switch (kind) {
    case TraceKind::Key: return "key";
    case TraceKind::Text: return "text";
    case TraceKind::Clear: return "clear";
    case TraceKind::Put: return "put";
    case TraceKind::Sound: return "sound";
    case TraceKind::NoSound: return "nosound";
    case TraceKind::Delay: return "delay";
    case TraceKind::Mode: return "mode";
    case TraceKind::BkColor: return "bkcolor";
    case TraceKind::TextScreen: return "textscreen";
    case TraceKind::Chain: return "chain";
  }
  return "?";
}

// Where a text's ink lies, in columns from the position it was drawn at, before clipping;
// left > right when the text inks nothing.
struct TextInk {
  int left = 0;
  int right = -1;
};

struct TraceEvent {
  TraceKind kind;
  int args[5] = {0, 0, 0, 0, 0};
  int argCount = 0;
  std::string_view text = {};
  TextInk ink = {};  // Text only; no log shows it
};

class Host {
 public:
  virtual ~Host() = default;

  // Gets one start-up stage ready. Returns nothing on success, otherwise the host's reason.
  [[nodiscard]] virtual std::optional<std::string> Prepare(StartStage stage) = 0;

  // Takes the graphics screen away; the text screen shows again.
  virtual void CloseScreen() = 0;

  // One line on the text screen (before graphics starts or after it closes).
  virtual void WriteTextLine(std::string_view line) = 0;

  // Makes what has been drawn visible. Called whenever the program is about to wait.
  virtual void Present(const Framebuffer& screen, const Palette& palette) = 0;

  // Blocks until a key code 0..255 is available and returns it. A special key gives
  // two codes: 0, then its scan code.
  [[nodiscard]] virtual std::uint8_t WaitKey() = 0;

  // A speaker tone of hz until ToneOff; a new ToneOn changes the pitch.
  virtual void ToneOn(int hz) = 0;
  virtual void ToneOff() = 0;

  // Sleeps until the monotonic clock reaches deadline.
  virtual void SleepUntil(Millis deadline) = 0;

  // The monotonic clock, and the local date and time of day.
  [[nodiscard]] virtual Millis Now() = 0;
  [[nodiscard]] virtual ClockReading LocalTime() = 0;

  // Bits for seeding the random generator.
  [[nodiscard]] virtual std::uint64_t Entropy() = 0;

  // Told of each traced operation; a recording host writes it down.
  virtual void Trace(const TraceEvent& /*event*/) {}
};

}  // namespace morvane
