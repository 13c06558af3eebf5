// The web edition's study: each trial dealt, committed to, scored and stored by the study's
// server, the page's fetches awaited through ASYNCIFY. The page (study.js) speaks the protocol.
#pragma once

#include <optional>

#include "testrun/trial_source.h"

namespace morvane::web {

class WebStudyTrialSource final : public TrialSource {
 public:
  // The study fixes every run's settings: change defaults is closed.
  [[nodiscard]] DefaultsChange Defaults() const override { return DefaultsChange::Fixed; }
  // Enrols (or goes on as the participant the browser kept) on the first call; every run goes
  // by the plan's settings.
  [[nodiscard]] RunPlan BeginRun(const Settings& settings) override;
  // The server's next deal; nothing once the participant has no run left.
  [[nodiscard]] std::optional<PlaceSymbols> Deal(Platform& platform) override;
  // Sends the answer; the page checks the server's reply and keeps its receipt before the
  // target comes back. Nothing for Q.
  [[nodiscard]] std::optional<int> Answer(Platform& platform, GivenAnswer answer) override;
  // The study keeps the trial: no local record in study mode.
  [[nodiscard]] AppendResult Record(const TrialRecord& trial) override;
  // The page checks the run's receipts against the study's log and shows the result.
  void EndRun(Platform& platform) override;

  // Whether the page was opened as a study's participants' page.
  [[nodiscard]] static bool PageIsStudy();

 private:
  std::optional<RunPlan> plan_;
};

}  // namespace morvane::web
