// The settings record: the person's choices, held once for the whole run and stored in ESPPARAM.DAT.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "record/record_stem.h"
#include "record/trial_record.h"
#include "ui/notice.h"

namespace morvane {

// The four feedback modes for sound and picture.
enum class Reinforcement : std::uint16_t { All = 1, Hit = 2, Miss = 3, None = 4 };

inline constexpr std::size_t kScoreFileNameCapacity = 15;

struct Settings {
  std::uint16_t graphMode = 1;
  std::uint16_t backColour = 1;
  char colourCode = '2';
  // The record-file name with its extension, at most 15 characters ("NONAME.ESP").
  std::string scoreFileName = std::string("NONAME").append(kRecordExtension);
  // Raw 16-bit values: a file written elsewhere may hold values outside 1..4.
  std::uint16_t soundMode = 1;
  std::uint16_t visualMode = 1;
  char testType = CodeOf(TestType::Clairvoyance);  // the record's code, or any byte from a file

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The test a settings code runs: only the clairvoyance code is clairvoyance; every other one
// (only a settings file written elsewhere holds one) runs, and is recorded, as precognition,
// which is also what the change-defaults screen shows for it.
[[nodiscard]] constexpr TestType TestTypeOf(char testType) {
  return testType == CodeOf(TestType::Clairvoyance) ? TestType::Clairvoyance
                                                    : TestType::Precognition;
}

// True for the modes 1, 2 and 3 (ALL, HIT, MISS): the ones that sound the notice beep and the tune.
[[nodiscard]] constexpr bool SoundsBeep(const Settings& settings) {
  return settings.soundMode >= 1 && settings.soundMode <= 3;
}

[[nodiscard]] constexpr NoticeBeep NoticeBeepFor(const Settings& settings) {
  return SoundsBeep(settings) ? NoticeBeep::Sounded : NoticeBeep::Silent;
}

}  // namespace morvane
