// The researcher's view of a study: the report's JSON over the stored trials, each
// participant's trials as one record file, with the stopping rule beside it; under `blind`,
// until the study ends, the counts and the decision only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "study/plan.h"
#include "study/stopping.h"
#include "study/study_store.h"

namespace morvane::study {

// The record file a participant's trials are read and exported as: "P0042.ESP".
[[nodiscard]] std::string ParticipantRecordName(std::int64_t participant);

// The results object: the morvane-report JSON over the participants' record files as the
// export holds them ("records/P0001.ESP", ...), plus "participants" and "stopping"; blind and not
// yet ended, {"blind": true, "participants", "trials", "stopping"} with no Bayes factors.
[[nodiscard]] std::string ResultsJson(const Plan& plan, const std::vector<StoredLine>& lines,
                                      const Stopping& stopping, std::uint64_t participants);

}  // namespace morvane::study
