// The PC speaker on SDL audio: a square wave of the asked pitch, faded in and out over a
// millisecond and a half so that tones start and stop without clicks.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace morvane::sdl {

// The tone generator alone, as the audio callback runs it: no device, no threads.
class SquareWave {
 public:
  explicit SquareWave(int sampleRate);

  // The pitch to play from the next sample on; 0 fades the tone out.
  void SetPitch(int hz) { targetHz_ = hz; }

  // Fills `count` mono samples.
  void Fill(std::int16_t* samples, int count);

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
  void Close();

  // A tone of hz until ToneOff; a new ToneOn while one plays changes the pitch without a gap.
  void ToneOn(int hz);
  void ToneOff();

 private:
  static void Callback(void* self, Uint8* stream, int length);

  SDL_AudioDeviceID device_ = 0;
  std::unique_ptr<SquareWave> wave_;  // used by the audio thread while the device is open
  std::atomic<int> requestedHz_{0};
  // For the timing log: when the last ToneOn came, and whether its first samples are out.
  std::atomic<std::int64_t> toneOnMicros_{0};
  std::atomic<bool> toneStartPending_{false};
};

}  // namespace morvane::sdl
