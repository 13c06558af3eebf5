// The web edition's study source; the page's side of each call is in study_host.js.
#include "hosts/web/web_study_source.h"

#include <array>
#include <cstdint>

extern "C" {
// Implemented in study_host.js; each waits for the page's fetches. A fault the page cannot get
// past is shown there and never returns, so no trial is made up.
int morvane_web_study_page();
void morvane_web_study_begin_run(int* fields);  // test type, colour, sound, visual, trials
int morvane_web_study_deal(int* places);         // 1 with the five digits, 0 when none is left
int morvane_web_study_answer(int key, double elapsedMs);  // the target, or 0 for Q
void morvane_web_study_end_run();
}

namespace morvane::web {

bool WebStudyTrialSource::PageIsStudy() { return morvane_web_study_page() != 0; }

RunPlan WebStudyTrialSource::BeginRun(const Settings&) {
  if (!plan_) {
    std::array<int, 5> fields{};
    morvane_web_study_begin_run(fields.data());
    // The screen colour the change-defaults screen sets for each colour code: RED, BLUE, BLACK.
    constexpr std::array<std::uint16_t, 3> kBackColours = {4, 1, 0};
    RunPlan plan;
    plan.testType = static_cast<char>(fields[0]);
    plan.colourCode = static_cast<char>('0' + fields[1]);
    plan.backColour = kBackColours[static_cast<std::size_t>(fields[1] - 1)];
    plan.soundMode = static_cast<std::uint16_t>(fields[2]);
    plan.visualMode = static_cast<std::uint16_t>(fields[3]);
    plan.trials = fields[4];
    plan_ = plan;
  }
  return *plan_;
}

std::optional<PlaceSymbols> WebStudyTrialSource::Deal(Platform&) {
  std::array<int, kSymbolCount> places{};
  if (morvane_web_study_deal(places.data()) == 0) return std::nullopt;
  PlaceSymbols dealt{};
  for (std::size_t i = 0; i < dealt.size(); ++i) dealt[i] = places[i];
  return dealt;
}

std::optional<int> WebStudyTrialSource::Answer(Platform&, GivenAnswer answer) {
  const int target = morvane_web_study_answer(answer.key, static_cast<double>(answer.elapsedMillis));
  if (target == 0) return std::nullopt;
  return target;
}

AppendResult WebStudyTrialSource::Record(const TrialRecord&) { return AppendResult::Appended; }

void WebStudyTrialSource::EndRun(Platform&) { morvane_web_study_end_run(); }

}  // namespace morvane::web
