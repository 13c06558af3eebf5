// The PC speaker on SDL audio: a square wave of the asked pitch, faded in and out over a
// millisecond and a half so that tones start and stop without clicks.
#include "hosts/sdl/sdl_speaker.h"

#include <algorithm>
#include <cmath>

#include "hosts/sdl/timing_log.h"

namespace morvane::sdl {
namespace {

constexpr int kSampleRate = 48000;
// 5 ms a buffer: a tone is under way within one buffer of ToneOn.
constexpr Uint16 kBufferSamples = 240;
// A device that asks for no samples this long, or falls this far behind the clock while a tone
// sounds, is taken to have stalled: the tune then jumps on rather than playing ever later. A
// device that only runs a little slow (a driver paced by a busy machine's sleeps) is followed:
// over a whole tune it falls behind by a second or two, and the next silence catches up.
constexpr auto kLongestGap = std::chrono::milliseconds(500);
constexpr std::int64_t kLongestLagSamples = 5 * kSampleRate;
constexpr double kRampSeconds = 0.0015;
// Silence this long lets the speaker rest: longer than any pause inside a tune, so a tune's
// notes and gaps are played as they come.
constexpr auto kQuietBeforeRest = std::chrono::milliseconds(250);
// How often a speaker whose device is still playing the last tone looks again.
constexpr auto kLaggingDevicePoll = std::chrono::milliseconds(50);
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
      phase_ -= std::floor(phase_);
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
  playingHz_ = 0;
  silent_.store(true);
  changeCount_ = dueCount_ = 0;
  position_ = 0;
  lastFill_ = Clock::now();
  resting_ = held_ = false;
  lastRequest_ = Clock::now();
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
  Wake();  // closing waits for the audio thread, which must not be held
  if (!silent_.load()) {
    // A short, bounded wait: the fade is a millisecond and a half, a buffer is 5 ms.
    Request(0);
    for (int tries = 0; tries < 50 && !silent_.load(); ++tries) SDL_Delay(2);
    SDL_Delay(kBufferSamples * 1000 / kSampleRate + 1);  // the faded buffer leaves too
  }
  SDL_CloseAudioDevice(device_);  // waits for a running callback to finish
  device_ = 0;
  wave_.reset();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlSpeaker::ToneOn(int hz) { Request(std::max(hz, 0)); }

void SdlSpeaker::ToneOff() { Request(0); }

std::optional<std::chrono::milliseconds> SdlSpeaker::UntilRest() const {
  if (device_ == 0 || resting_ || held_) return std::nullopt;
  const auto left = lastRequest_ + kQuietBeforeRest - Clock::now();
  if (left > Clock::duration::zero()) return std::chrono::ceil<std::chrono::milliseconds>(left);
  return silent_.load() ? std::chrono::milliseconds(0) : kLaggingDevicePoll;
}

void SdlSpeaker::RestIfQuiet() {
  if (device_ == 0 || resting_ || held_) return;
  if (Clock::now() - lastRequest_ < kQuietBeforeRest) return;
  // A device that lags behind the clock may still have the last tone or its fade to play.
  if (!silent_.load()) return;
  SDL_LockAudioDevice(device_);  // waits for a running callback to finish
  resting_ = true;
  LogTiming("speaker-rest", 1);
}

void SdlSpeaker::Wake() {
  if (!resting_) return;
  resting_ = false;
  SDL_UnlockAudioDevice(device_);
  LogTiming("speaker-rest", 0);
}

void SdlSpeaker::Request(int hz) {
  if (device_ == 0) return;
  const PitchChange change{Clock::now(), TimingLogOn() ? WallMicros() : 0, hz};
  LogTiming("tone-request", hz);
  if (resting_ && hz == 0) return;  // nothing sounds
  lastRequest_ = change.when;
  held_ = hz > 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (changeCount_ == changes_.size()) --changeCount_;
    changes_[changeCount_++] = change;
  }
  // The change is in place before the audio thread runs again, so its first buffer has it.
  if (hz > 0) Wake();
}

void SdlSpeaker::Callback(void* self, Uint8* stream, int length) {
  static_cast<SdlSpeaker*>(self)->Fill(reinterpret_cast<std::int16_t*>(stream),
                                       length / static_cast<int>(sizeof(std::int16_t)));
}

void SdlSpeaker::Fill(std::int16_t* samples, int count) {
  // Every change is placed at the sample that stands for the moment it was asked for, so each
  // tone lasts exactly as long as the program held it, whatever the buffer size or the
  // device's rhythm. While all is silent, the end of this buffer is taken to stand for now, so
  // a device that fell behind catches up in the silences; while a tone sounds that reckoning
  // is kept, and changes that are not yet due wait for a later buffer (a device that falls
  // behind delays the tune but never squeezes it).
  const Clock::time_point now = Clock::now();
  const std::int64_t end = position_ + count;
  const auto samplesTime = [](std::int64_t sampleCount) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(sampleCount) / kSampleRate));
  };
  const bool idle = playingHz_ == 0 && !wave_->Sounding();
  const double reckonedEnd = std::chrono::duration<double>(now - anchor_).count() * kSampleRate;
  const bool stalled =
      now - lastFill_ > kLongestGap ||
      reckonedEnd - static_cast<double>(end) > static_cast<double>(kLongestLagSamples);
  lastFill_ = now;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < changeCount_; ++i) {
      if (dueCount_ == due_.size()) --dueCount_;
      due_[dueCount_++] = changes_[i];
    }
    changeCount_ = 0;
  }
  if (idle || stalled) {
    anchor_ = now - samplesTime(end);
    // A late callback must not cut the start of a tone: its first change then opens this buffer.
    if (dueCount_ > 0) anchor_ = std::min(anchor_, due_[0].when - samplesTime(position_));
  }
  const bool silentBefore = playingHz_ == 0;
  std::int64_t startedWallMicros = 0;
  int done = 0;
  std::size_t used = 0;
  for (; used < dueCount_; ++used) {
    const PitchChange& change = due_[used];
    const auto at = static_cast<std::int64_t>(std::llround(
        std::chrono::duration<double>(change.when - anchor_).count() * kSampleRate));
    if (at >= end) break;
    const int offset = static_cast<int>(std::clamp<std::int64_t>(at - position_, done, count));
    wave_->Fill(samples + done, offset - done);
    done = offset;
    wave_->SetPitch(change.hz);
    if (silentBefore && startedWallMicros == 0 && change.hz > 0) {
      startedWallMicros = change.wallMicros;
    }
    playingHz_ = change.hz;
  }
  std::copy(due_.begin() + static_cast<std::ptrdiff_t>(used),
            due_.begin() + static_cast<std::ptrdiff_t>(dueCount_), due_.begin());
  dueCount_ -= used;
  wave_->Fill(samples + done, count - done);
  position_ = end;
  silent_.store(playingHz_ == 0 && dueCount_ == 0 && !wave_->Sounding());
  if (startedWallMicros != 0) LogTiming("tone-start", WallMicros() - startedWallMicros, playingHz_);
}

}  // namespace morvane::sdl
