// The runs and the skipped lines of a report handed over in order: the tally's own when it kept
// them all, else those of a second reading of the inputs, which must agree with the first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/read_inputs.h"
#include "report/tally.h"

namespace morvane::report {

// Every run of `tally`, read from `files` (with `badLines`) again when the tally did not keep
// them all. When the second reading fails, or gives other counts than the tally's (a record
// written to meanwhile), the supply returns false and `failure` holds the message. The
// arguments must outlive the supply.
[[nodiscard]] RunSupply SupplyRuns(const Tally& tally, const std::vector<std::string>& files,
                                   BadLines badLines, std::optional<std::string>& failure);

// Every skipped line of one input of `tally`, read from its file in `files` again when the tally
// did not keep them all; failures as for SupplyRuns.
[[nodiscard]] SkippedSupply SupplySkipped(const Tally& tally,
                                          const std::vector<std::string>& files,
                                          BadLines badLines, std::optional<std::string>& failure);

}  // namespace morvane::report
