// The scripted host: a recording fake of the machine, run by morvane-script and by tests.
// Keys come from a key script, time is virtual, and events and screen pictures are written out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "machine/framebuffer.h"
#include "machine/host.h"
#include "machine/palette.h"
#include "hosts/script/key_script.h"

namespace morvane::script {

using CivilTime = std::chrono::sys_seconds;

// 2000-01-01 12:00:00, the clock a run starts at unless told otherwise.
inline constexpr CivilTime kDefaultClock{std::chrono::sys_days{std::chrono::year{2000} /
                                                               std::chrono::January / 1} +
                                         std::chrono::hours{12}};

// Reads "YYYY-MM-DD HH:MM:SS" exactly (a real date, hours 00..23); nothing otherwise.
[[nodiscard]] std::optional<CivilTime> ParseClock(std::string_view text);

// Reads a start-up stage name: "driver", "font" or "graphics"; nothing otherwise.
[[nodiscard]] std::optional<StartStage> ParseStage(std::string_view text);

// One event-log line without its line end: `<ms> <event>`, the numeric arguments each after a
// blank, and for `text` and `textscreen` one blank and the string exactly as it stands.
[[nodiscard]] std::string FormatEvent(Millis at, const TraceEvent& event);

struct ScriptOptions {
  std::vector<KeyStep> keys;
  std::uint64_t seed = 1;
  CivilTime clock = kDefaultClock;
  std::optional<StartStage> fail;                 // the start-up stage to refuse
  std::optional<std::filesystem::path> framesDir;  // where to write a picture per key wait
  std::optional<Millis> screenshotAt;  // the screenshot shows the screen at this virtual time
};

class ScriptHost final : public Host {
 public:
  // `events` may be null (no log); `textScreen` receives the text-screen lines and
  // `diagnostics` the runner's own complaints. All three must outlive the host.
  ScriptHost(ScriptOptions options, std::ostream* events, std::ostream& textScreen,
             std::ostream& diagnostics);

  [[nodiscard]] std::optional<std::string> Prepare(StartStage stage) override;
  void CloseScreen() override;
  void WriteTextLine(std::string_view line) override;
  void Present(const Framebuffer& screen, const Palette& palette) override;
  // Writes the next frame, lets the script's pauses pass and returns its next key. When the
  // script has no key left: "key script ended" on diagnostics and ProgramExit{3}.
  [[nodiscard]] std::uint8_t WaitKey() override;
  // Tones sound nowhere: the event log holds them.
  void ToneOn(int) override {}
  void ToneOff() override {}
  void SleepUntil(Millis deadline) override;
  [[nodiscard]] Millis Now() override;
  [[nodiscard]] ClockReading LocalTime() override;
  [[nodiscard]] std::uint64_t Entropy() override;
  void Trace(const TraceEvent& event) override;

  // Writes the last line of the log, `exit <code>`, and flushes it.
  void LogExit(int code);

  // Writes `study <words>`, a note of the study the run takes part in, and flushes it.
  void LogStudy(std::string_view words);

  // Writes the screen as last presented (blank before graphics ever showed), or as it stood
  // when the clock reached `screenshotAt`. Returns false when the file cannot be written.
  [[nodiscard]] bool WriteScreenshot(const std::filesystem::path& file) const;

  // False once a frame could not be written; the complaint has gone to diagnostics.
  [[nodiscard]] bool FramesOk() const { return framesOk_; }
  [[nodiscard]] int FramesWritten() const { return framesWritten_; }

 private:
  void Log(const TraceEvent& event);
  void WriteFrame();
  // The clock moves on to `to`: the screen is held for the screenshot when that passes its time.
  void Advance(Millis to);

  ScriptOptions options_;
  std::ostream* events_;
  std::ostream& textScreen_;
  std::ostream& diagnostics_;
  std::size_t nextStep_ = 0;
  Millis now_ = 0;
  std::uint64_t entropyState_;
  bool graphicsShown_ = false;
  Framebuffer lastScreen_;
  Palette lastPalette_ = PaletteFor(1, 0);
  std::optional<Framebuffer> heldScreen_;
  Palette heldPalette_ = PaletteFor(1, 0);
  int framesWritten_ = 0;
  bool framesOk_ = true;
};

}  // namespace morvane::script
