// The writer of the record file: one 43-character trial line, formatted and appended with its
// CR LF, on disk before the call returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "testrun/record_stem.h"

namespace morvane {

inline constexpr std::size_t kTrialRecordLength = 43;

// Columns 1 to 12 of a line: target place, answer, outcome, colour code, the five place
// symbols, sound mode, visual mode, test type. All printable.
using TrialColumns = std::array<char, 12>;

struct TrialDate {
  std::uint16_t year, month, day;
};

struct TrialClock {
  std::uint16_t hour, minute, second;
};

// The record file's failure message: the screen cleared, "  Disk Problems !" at (0, 190) in the
// text style in force, and a 440 Hz tone of 1000 ms. Shared by the writer and the summary reader.
void ShowDiskProblems(Platform& platform);

enum class AppendResult { Appended, DiskProblems };

// The 43 characters of one trial: the twelve columns, the date as "yyyy-mm-dd" and the start
// time as "hh:mm:ss" with blanks (never zeros) padding each number on the left, the elapsed
// seconds (0..65535) right-aligned in 5, the stem. Years above 9999 and out-of-range elapsed
// times are programmer mistakes and assert.
[[nodiscard]] std::string FormatTrialRecord(const TrialColumns& columns, TrialDate date,
                                            TrialClock start, std::int32_t elapsedSeconds,
                                            const RecordStem& stem);

// Appends one trial line and its CR LF to the stem's record file in the working directory,
// creating the file when it is missing, in a single write that is flushed to the disk before
// returning. An existing file is first cut at the first end-of-file mark (character 26) in its
// last 128 bytes, and a last line left without its CR LF gets it in front of the new line, so
// the new line always starts a line of its own.
// DiskProblems, after "  Disk Problems !" at (0, 190) and a 440 Hz tone of 1000 ms, when the
// stem is not a safe one, when the name is taken by something that is not a plain file or
// cannot be opened for reading for a reason other than its absence, or when the file cannot be
// created; the file is then left as it was. A failure after the file was opened (a read-only
// file refusing the append, a short write, a failed flush) is the fatal I/O stop.
[[nodiscard]] AppendResult AppendTrialRecord(Platform& platform, const TrialColumns& columns,
                                             TrialDate date, TrialClock start,
                                             std::int32_t elapsedSeconds, const RecordStem& stem);

}  // namespace morvane
