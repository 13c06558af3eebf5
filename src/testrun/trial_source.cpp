// The local trial source: the deal and the target drawn with the platform's Random, in the
// order the classic program draws them, and the trial appended to the record file.
#include "testrun/trial_source.h"

namespace morvane {

PlaceSymbols DealPlaces(Platform& platform) {
  platform.Randomize();
  PlaceSymbols pool = {1, 2, 3, 4, 5};
  std::size_t poolSize = pool.size();
  PlaceSymbols places{};
  for (std::size_t k = places.size(); k >= 1; --k) {
    const auto j = static_cast<std::size_t>(platform.Random(static_cast<int>(k)));
    places[k - 1] = pool[j];
    for (std::size_t i = j; i + 1 < poolSize; ++i) pool[i] = pool[i + 1];
    --poolSize;
  }
  return places;
}

namespace {

[[nodiscard]] int RandomTarget(Platform& platform) { return platform.Random(kSymbolCount) + 1; }

}  // namespace

RunPlan LocalTrialSource::BeginRun(const Settings& settings) {
  kind_ = TestTypeOf(settings.testType);
  return {settings.testType, settings.colourCode, settings.backColour,
          settings.soundMode, settings.visualMode, kTrialsPerRun};
}

std::optional<PlaceSymbols> LocalTrialSource::Deal(Platform& platform) {
  const PlaceSymbols places = DealPlaces(platform);
  // Drawn before the face-down card moves, so the generator's draws keep their order.
  target_ = kind_ == TestType::Clairvoyance ? RandomTarget(platform) : 0;
  return places;
}

std::optional<int> LocalTrialSource::Answer(Platform& platform, GivenAnswer answer) {
  if (answer.key == 'Q') return std::nullopt;
  if (kind_ == TestType::Precognition) target_ = RandomTarget(platform);
  return target_;
}

AppendResult LocalTrialSource::Record(const TrialRecord& trial) { return AppendTrial(trial); }

}  // namespace morvane
