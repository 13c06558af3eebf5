// The real machine behind the program: an SDL window for the screen and the keyboard, SDL audio
// for the speaker, and the system's clocks and random source.
#pragma once

#include <chrono>

#include "machine/host.h"
#include "hosts/sdl/sdl_display.h"
#include "hosts/sdl/sdl_keys.h"
#include "hosts/sdl/sdl_speaker.h"
#include "hosts/sdl/stop_requests.h"

namespace morvane::sdl {

class SdlHost final : public Host {
 public:
  SdlHost();
  ~SdlHost() override;
  SdlHost(const SdlHost&) = delete;
  SdlHost& operator=(const SdlHost&) = delete;

  // Driver and font need nothing on this host; Graphics opens the window and the speaker and
  // fails with SDL's reason when there is no display.
  [[nodiscard]] std::optional<std::string> Prepare(StartStage stage) override;
  void CloseScreen() override;
  // Standard output is the text screen.
  void WriteTextLine(std::string_view line) override;
  void Present(const Framebuffer& screen, const Palette& palette) override;
  // Blocks in SDL's event wait, answering window events, until a key is typed. A request to
  // stop throws ProgramExit: 0 for closing the window, 128 + n for signal n (SIGTERM, SIGINT,
  // SIGHUP), 1 for a lost display; once one came, every later wait throws the same. Keys
  // taken in before the request (typed just before a close, in the same batch of events) are
  // still returned first; events after it are never read.
  [[nodiscard]] std::uint8_t WaitKey() override;
  void ToneOn(int hz) override;
  void ToneOff() override;
  // Sleeps to the deadline, answering window events at least every 10 ms and queueing keys.
  // A request to stop throws as in WaitKey.
  void SleepUntil(Millis deadline) override;
  [[nodiscard]] Millis Now() override;
  [[nodiscard]] ClockReading LocalTime() override;
  [[nodiscard]] std::uint64_t Entropy() override;
  // A trial kept without its chain line is said on standard error once, and in the window's
  // title for as long as the program runs; the screen itself is left as the program drew it.
  void Trace(const TraceEvent& event) override;

 private:
  using Clock = std::chrono::steady_clock;

  // Answers one event: a key goes into the buffer, a window event to the display.
  void Handle(const SDL_Event& event);
  // Puts a typed key into the buffer, unless it is full.
  void Queue(ClassicKey key);
  // Answers every event waiting now, up to a request to stop, then draws once if the window
  // asked for it and no stop was asked for.
  void HandlePending();
  // Notes a request to stop from outside (a signal, the display lost), if one came.
  void NoteStopRequests();
  // Notes a request to stop; the first one's exit code is kept.
  void NoteStop(int exitCode);
  // Throws the ProgramExit of the first request to stop, if one came.
  void StopIfAsked();

  Clock::time_point start_ = Clock::now();
  // First, so that the signals are blocked before SDL starts a thread.
  StopRequests stopRequests_;
  std::optional<int> stopCode_;
  SdlDisplay display_;
  SdlSpeaker speaker_;
  KeyBuffer keys_;
  // The last key press gave its own code or was a repeat: the text SDL sends right after it is
  // no key. Text without a press of its own (a character the layout lacks, an input method)
  // comes after the last key's release and counts.
  bool ignoreText_ = false;
  bool chainProblemSaid_ = false;
};

}  // namespace morvane::sdl
