// The speaker's tone generator: the pitch asked for, fades that make no click, silence between.
#include "hosts/sdl/sdl_speaker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace morvane::sdl {
namespace {

constexpr int kRate = 48000;
// A millisecond and a half of fade at 48 kHz.
constexpr int kFadeSamples = 72;

std::vector<std::int16_t> Take(SquareWave& wave, int count) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
  wave.Fill(samples.data(), count);
  return samples;
}

int Largest(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
  int largest = 0;
  for (std::size_t i = from; i < to; ++i) largest = std::max(largest, std::abs(int{samples[i]}));
  return largest;
}

// Upward zero crossings, placed between samples, averaged to a pitch.
double MeasuredPitch(const std::vector<std::int16_t>& samples) {
  std::vector<double> crossings;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      crossings.push_back(static_cast<double>(i - 1) +
                          -samples[i - 1] / static_cast<double>(samples[i] - samples[i - 1]));
    }
  }
  if (crossings.size() < 2) return 0;
  return kRate * static_cast<double>(crossings.size() - 1) / (crossings.back() - crossings.front());
}

TEST(SquareWaveTest, SilentUntilAPitchIsSet) {
  SquareWave wave(kRate);
  const auto samples = Take(wave, 480);
  EXPECT_EQ(Largest(samples, 0, samples.size()), 0);
  EXPECT_FALSE(wave.Sounding());
}

TEST(SquareWaveTest, SoundsThePitchAskedFor) {
  // Pitches of the tune and the notice beep, and two far apart.
  for (const int hz : {110, 392, 440, 659, 1000, 3000}) {
    SquareWave wave(kRate);
    wave.SetPitch(hz);
    const auto samples = Take(wave, kRate / 2);
    EXPECT_NEAR(MeasuredPitch(samples), hz, hz * 0.002) << hz << " Hz";
    EXPECT_TRUE(wave.Sounding());
  }
}

TEST(SquareWaveTest, FadesInAndOutOverAMillisecondAndAHalf) {
  SquareWave wave(kRate);
  wave.SetPitch(440);
  const auto start = Take(wave, 4800);
  const int full = Largest(start, 1000, 4800);
  ASSERT_GT(full, 1000);
  // Clearly heard, yet far from full scale: no clipping next to other sounds.
  EXPECT_LT(full, 32767 / 2);
  EXPECT_LT(Largest(start, 0, 8), full / 8);  // no click at the start
  EXPECT_EQ(Largest(start, kFadeSamples, 4800), full);

  wave.SetPitch(0);
  const auto end = Take(wave, 480);
  EXPECT_LT(Largest(end, kFadeSamples - 8, kFadeSamples), full / 8);  // nor at the end
  EXPECT_EQ(Largest(end, kFadeSamples, 480), 0);
  EXPECT_FALSE(wave.Sounding());
}

TEST(SquareWaveTest, ANewPitchFollowsWithoutAGap) {
  SquareWave wave(kRate);
  wave.SetPitch(392);
  const int full = Largest(Take(wave, 4800), 1000, 4800);
  wave.SetPitch(494);
  const auto glide = Take(wave, 4800);
  // The level stays up across the change (a gap would fade it out and in).
  int lowest = full;
  for (std::size_t i = 0; i + 60 <= glide.size(); i += 60) {
    lowest = std::min(lowest, Largest(glide, i, i + 60));
  }
  EXPECT_GT(lowest, full * 9 / 10);
  EXPECT_NEAR(MeasuredPitch(glide), 494, 1);
}

}  // namespace
}  // namespace morvane::sdl
