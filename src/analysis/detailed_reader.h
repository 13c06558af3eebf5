// The detailed record reader: hits and trials by target symbol, by answered place, and by
// short or long answer time, read from the record file in two passes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "machine/platform.h"
#include "record/record_file.h"
#include "record/record_stem.h"
#include "symbols/symbols.h"

namespace morvane {

// The 24 counts. Index k - 1 holds symbol or place k. Counts are wider than 16 bits so that a
// long file never wraps; they stop at the largest value instead.
struct DetailedCounts {
  std::array<std::uint32_t, kSymbolCount> symbolHits{};
  std::array<std::uint32_t, kSymbolCount> placeHits{};
  std::array<std::uint32_t, kSymbolCount> symbolTrials{};
  std::array<std::uint32_t, kSymbolCount> placeTrials{};
  std::uint32_t shortHits = 0;
  std::uint32_t longHits = 0;
  std::uint32_t shortTrials = 0;
  std::uint32_t longTrials = 0;
  friend bool operator==(const DetailedCounts&, const DetailedCounts&) = default;
};

// Reads the record file of `stem` twice: the first pass counts by symbol and place and sets the
// time threshold at half the mean elapsed time, the second splits the trials at it (a time
// equal to the threshold is short). Memory does not grow with the file.
// A column that holds no digit 1 to 5 adds to nothing; a hit counts for a symbol only when the
// answered place shows that symbol too, so no symbol has more hits than trials.
// Nothing when the file does not exist, or the stem is not one the name entry could give: the
// name and "File not found" have then been shown for 4 s. Any other failure to open shows
// "Disk problems!" and the system's reason for 4 s and ends the program with exit code 0; a
// failure once the file is open throws the IoFailure.
[[nodiscard]] std::optional<DetailedCounts> ReadDetailedCounts(Platform& platform,
                                                               const RecordStem& stem);

// The elapsed time of a line: the non-blank characters of columns 31 to 35 read as a decimal
// number (digits, at most one decimal point); 0 when they form none, a blank field included.
[[nodiscard]] double ElapsedSecondsOf(const RecordLine& line);

}  // namespace morvane
