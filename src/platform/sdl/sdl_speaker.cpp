// The PC speaker on SDL audio: a square wave of the asked pitch, faded in and out over a
// millisecond and a half so that tones start and stop without clicks.
#include "platform/sdl/sdl_speaker.h"

#include <algorithm>
#include <cmath>

#include "platform/sdl/timing_log.h"

namespace morvane::sdl {
namespace {

constexpr int kSampleRate = 48000;
// 5 ms a buffer: a tone is under way within one buffer of ToneOn.
constexpr Uint16 kBufferSamples = 240;
constexpr double kRampSeconds = 0.0015;
// About a fifth of full scale: clearly heard, never harsh next to other programs.
constexpr double kAmplitude = 6500;

// The correction that rounds off a step of the wave within one sample of it, so that high
// pitches do not fold back into rough low ones (polynomial band-limited step).
double EdgeCorrection(double phase, double step) {
  if (phase < step) {
    const double t = phase / step;
    return t + t - t * t - 1;
  }
  if (phase > 1 - step) {
    const double t = (phase - 1) / step;
    return t * t + t + t + 1;
  }
  return 0;
}

}  // namespace

SquareWave::SquareWave(int sampleRate)
    : sampleRate_(sampleRate), rampStep_(1.0 / (kRampSeconds * sampleRate)) {}

void SquareWave::Fill(std::int16_t* samples, int count) {
  if (targetHz_ > 0) hz_ = targetHz_;  // the pitch changes at once, the phase runs on
  const double step = hz_ / sampleRate_;
  const double goal = targetHz_ > 0 ? 1.0 : 0.0;
  for (int i = 0; i < count; ++i) {
    if (gain_ < goal) gain_ = std::min(goal, gain_ + rampStep_);
    if (gain_ > goal) gain_ = std::max(goal, gain_ - rampStep_);
    double value = 0;
    if (gain_ > 0) {
      value = phase_ < 0.5 ? 1.0 : -1.0;
      value += EdgeCorrection(phase_, step);
      value -= EdgeCorrection(std::fmod(phase_ + 0.5, 1.0), step);
      phase_ += step;
      if (phase_ >= 1) phase_ -= 1;
    } else {
      phase_ = 0;  // silent: the next tone starts on a fresh wave
    }
    samples[i] = static_cast<std::int16_t>(std::lround(value * gain_ * kAmplitude));
  }
}

void SdlSpeaker::Open() {
  if (device_ != 0) return;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;  // no audio: the program runs silently
  SDL_AudioSpec wanted{};
  wanted.freq = kSampleRate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = kBufferSamples;
  wanted.callback = &SdlSpeaker::Callback;
  wanted.userdata = this;
  wave_ = std::make_unique<SquareWave>(kSampleRate);
  SDL_AudioSpec obtained{};
  // No changes allowed: SDL converts to the device's own format behind the callback.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (device_ == 0) {
    wave_.reset();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  SDL_PauseAudioDevice(device_, 0);
}

void SdlSpeaker::Close() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);  // waits for a running callback to finish
  device_ = 0;
  wave_.reset();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlSpeaker::ToneOn(int hz) {
  if (hz <= 0) {
    ToneOff();
    return;
  }
  if (TimingLogOn() && requestedHz_.load() == 0) {
    toneOnMicros_.store(WallMicros());
    toneStartPending_.store(true);
  }
  requestedHz_.store(hz);
}

void SdlSpeaker::ToneOff() { requestedHz_.store(0); }

void SdlSpeaker::Callback(void* self, Uint8* stream, int length) {
  auto& speaker = *static_cast<SdlSpeaker*>(self);
  const int hz = speaker.requestedHz_.load();
  speaker.wave_->SetPitch(hz);
  speaker.wave_->Fill(reinterpret_cast<std::int16_t*>(stream),
                      length / static_cast<int>(sizeof(std::int16_t)));
  if (hz > 0 && speaker.toneStartPending_.exchange(false)) {
    const std::int64_t now = WallMicros();
    LogTiming("tone-start", now - speaker.toneOnMicros_.load(), hz);
  }
}

}  // namespace morvane::sdl
