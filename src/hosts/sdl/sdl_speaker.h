// The PC speaker on SDL audio: a square wave of the asked pitch, faded in and out over a
// millisecond and a half so that tones start and stop without clicks.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace morvane::sdl {

// The tone generator alone, as the audio callback runs it: no device, no threads.
class SquareWave {
 public:
  explicit SquareWave(int sampleRate);

  // The pitch to play from the next sample on; 0 fades the tone out.
  void SetPitch(int hz) { targetHz_ = hz; }

  // Fills `count` mono samples.
  void Fill(std::int16_t* samples, int count);

  // Whether the last sample filled was part of a tone (or of its fade).
  [[nodiscard]] bool Sounding() const { return gain_ > 0; }

 private:
  double sampleRate_;
  double rampStep_;
  int targetHz_ = 0;
  double hz_ = 0;
  double phase_ = 0;  // 0..1, the wave is high in the first half
  double gain_ = 0;   // 0..1, follows the ramp
};

class SdlSpeaker {
 public:
  SdlSpeaker() = default;
  SdlSpeaker(const SdlSpeaker&) = delete;
  SdlSpeaker& operator=(const SdlSpeaker&) = delete;
  ~SdlSpeaker() { Close(); }

  // Opens the default audio device. Without one the speaker stays silent; tones are then
  // accepted and not heard.
  void Open();
  // Closes the device; a tone still sounding is first faded out, so the end makes no click.
  void Close();

  // A tone of hz until ToneOff; a new ToneOn while one plays changes the pitch without a gap.
  void ToneOn(int hz);
  void ToneOff();

  // After a spell of silence the audio thread is held still, so an idle program is not woken
  // 200 times a second for nothing; the next ToneOn lets it go on at once. RestIfQuiet holds it
  // when that spell is over; UntilRest says how long that is from now (zero: now), or nothing
  // when the speaker rests already, holds a tone or has no device. Called from the thread that
  // calls ToneOn.
  [[nodiscard]] std::optional<std::chrono::milliseconds> UntilRest() const;
  void RestIfQuiet();

 private:
  using Clock = std::chrono::steady_clock;

  // One ToneOn or ToneOff (hz 0), stamped with the time it was asked for.
  struct PitchChange {
    Clock::time_point when;
    std::int64_t wallMicros;  // for the timing log
    int hz;
  };

  void Request(int hz);
  void Wake();
  static void Callback(void* self, Uint8* stream, int length);
  void Fill(std::int16_t* samples, int count);

  SDL_AudioDeviceID device_ = 0;
  // The main thread holds the device's lock while it rests: the callback, and with it the
  // audio thread, waits. lastRequest_ is when a tone was last asked for or ended; held_ while
  // one is asked for.
  bool resting_ = false;
  bool held_ = false;
  Clock::time_point lastRequest_{};
  std::unique_ptr<SquareWave> wave_;  // used by the audio thread while the device is open

  // Changes asked for since the audio thread last took them. Between two callbacks there are
  // a few at most (a ToneOff and the next ToneOn); when full, the last one is overwritten.
  static constexpr std::size_t kMaxChanges = 16;
  std::mutex mutex_;
  std::array<PitchChange, kMaxChanges> changes_{};
  std::size_t changeCount_ = 0;

  // The audio thread's own: the changes taken but not yet due, the samples made so far, the
  // moment that sample 0 stands for, and when it last filled a buffer.
  std::array<PitchChange, kMaxChanges> due_{};
  std::size_t dueCount_ = 0;
  std::int64_t position_ = 0;
  Clock::time_point anchor_{};
  Clock::time_point lastFill_{};
  int playingHz_ = 0;
  std::atomic<bool> silent_{true};  // set by the audio thread after each buffer
};

}  // namespace morvane::sdl
