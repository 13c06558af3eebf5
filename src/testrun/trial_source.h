// Where a run's trials come from and where they go: the deal, the target and the stored answer,
// drawn here on the person's own machine or taken from a study's server.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "machine/platform.h"
#include "record/record_file.h"
#include "record/trial_record.h"
#include "settings/settings.h"
#include "symbols/symbols.h"

namespace morvane {

// For place 1..5 ([place - 1]), the symbol number dealt there: a permutation of 1..5.
using PlaceSymbols = std::array<int, kSymbolCount>;

inline constexpr int kTrialsPerRun = 25;

// The settings one run goes by: the person's own, or a study's in their place.
struct RunPlan {
  char testType = CodeOf(TestType::Clairvoyance);  // read by TestTypeOf
  char colourCode = '2';
  std::uint16_t backColour = 1;  // the screen's background during the run
  std::uint16_t soundMode = 1;
  std::uint16_t visualMode = 1;
  int trials = kTrialsPerRun;  // at most this many in the run, 1..25
};

// The answer as the trial loop read it: 1..5 or Q, and the steady clock's milliseconds from
// the moment the trial stood ready to the accepted key.
struct GivenAnswer {
  char key;
  Millis elapsedMillis;
};

// Whether the person may change the settings at the menu, or the source fixes them.
enum class DefaultsChange { Open, Fixed };

class TrialSource {
 public:
  virtual ~TrialSource() = default;

  // Whether the menu offers change defaults: a source that fixes every run's settings may
  // close it. Open unless the source says otherwise.
  [[nodiscard]] virtual DefaultsChange Defaults() const { return DefaultsChange::Open; }

  // Called once as a run begins, before its first deal: the settings the run goes by.
  [[nodiscard]] virtual RunPlan BeginRun(const Settings& settings) = 0;

  // The next trial's five symbols over the places, once its answer row is drawn. Nothing when
  // no trial is left to the run; the run then ends without one.
  [[nodiscard]] virtual std::optional<PlaceSymbols> Deal(Platform& platform) = 0;

  // The given answer of the dealt trial. Returns its target place 1..5, or nothing for Q (the
  // run ends and nothing is stored). Called once per deal, right after the key.
  [[nodiscard]] virtual std::optional<int> Answer(Platform& platform, GivenAnswer answer) = 0;

  // Stores the answered trial, as the loop formatted it from the deal, the target and the
  // answer, once its feedback has been given.
  [[nodiscard]] virtual AppendResult Record(const TrialRecord& trial) = 0;

  // Called once as a run ends normally, after its last trial or with none: what the source
  // does with a finished run.
  virtual void EndRun(Platform& platform) = 0;
};

// Today's generator on the person's own machine: the platform's Random deals each trial
// (reseeded first), draws a clairvoyance target before the answer and a precognition target
// after it, and the trial goes into the record file named by its stem.
class LocalTrialSource final : public TrialSource {
 public:
  [[nodiscard]] RunPlan BeginRun(const Settings& settings) override;
  [[nodiscard]] std::optional<PlaceSymbols> Deal(Platform& platform) override;
  [[nodiscard]] std::optional<int> Answer(Platform& platform, GivenAnswer answer) override;
  [[nodiscard]] AppendResult Record(const TrialRecord& trial) override;
  void EndRun(Platform&) override {}

 private:
  TestType kind_ = TestType::Clairvoyance;
  int target_ = 0;  // a clairvoyance target drawn with the deal
};

// Reseeds the generator and deals the five symbols: place 5 first, from a pool of 1..5, each
// permutation equally likely.
[[nodiscard]] PlaceSymbols DealPlaces(Platform& platform);

}  // namespace morvane
