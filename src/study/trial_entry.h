// Scoring an answered trial on the server: its record line from the server's clock and the
// client's answer time, and its log entry.
#pragma once

#include <cstdint>
#include <string>

#include "record/trial_record.h"
#include "study/plan.h"
#include "study/study_store.h"

namespace morvane::study {

// The record stem of a participant's trials and record file: "P" and the number in at least
// four digits ("P0042").
[[nodiscard]] RecordStem ParticipantStem(std::int64_t participant);

// Whole seconds as the test screen counts them: the difference of the two clock readings, the
// start at startMs and the answer elapsedMs later, hundredths ignored, modulo 65536.
[[nodiscard]] std::int32_t ScreenSeconds(std::int64_t startMs, std::int64_t elapsedMs);

// UTC "yyyy-mm-ddThh:mm:ss.mmmZ" of milliseconds since 1970.
[[nodiscard]] std::string IsoTime(std::int64_t unixMs);

// The trial's record line values: the date and start from the server's clock (UTC) when the
// trial stood ready, the answer time from the client's elapsed milliseconds.
[[nodiscard]] TrialRecord RecordOf(const Plan& plan, const OpenTrial& trial, int target,
                                   char answer, std::int64_t elapsedMs);

// Scores the trial: the precognition target drawn now through `draw`, the line, the entry.
[[nodiscard]] ScoredTrial ScoreTrial(const Plan& plan, const OpenTrial& trial,
                                     const AnswerGiven& given, UniformDraw draw);

}  // namespace morvane::study
