// The summary record reader: attempts and hits in the record file of the current stem, for
// the summary analysis screen.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/platform.h"
#include "record/record_stem.h"

namespace morvane {

// Counts are kept wider than 16 bits so that a long file never wraps; they stop at the
// largest value instead of wrapping, far beyond any test series.
struct SummaryCounts {
  std::uint32_t hits = 0;
  std::uint32_t attempts = 0;
  friend bool operator==(const SummaryCounts&, const SummaryCounts&) = default;
};

// Reads the whole record file of `stem` in the working directory: every line is an attempt,
// a line with "H" in column 3 a hit. An empty file gives 0 and 0.
// Nothing when the file does not exist, or the stem is not one the name entry could give
// (never used as a path): the name and "File not found" have then been shown for 4 s.
// Any other failure to open shows "  Disk Problems !" with a tone and ends the program with
// exit code 0; a failure once the file is open throws the IoFailure.
[[nodiscard]] std::optional<SummaryCounts> ReadSummaryCounts(Platform& platform,
                                                             const RecordStem& stem);

}  // namespace morvane
