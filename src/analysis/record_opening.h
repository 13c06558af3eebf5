// Opening the record file for an analysis: the one place that tells a missing file from one
// that cannot be read, and shows what each analysis shows for them.
#pragma once

#include <optional>

#include "machine/platform.h"
#include "record/record_file.h"
#include "record/record_stem.h"

namespace morvane {

// What an analysis shows when its record file cannot be read.
struct ReaderMessages {
  int notFoundY;  // where "File not found" goes, under the file's name at (0, 80)
  // Drawn when the file exists but cannot be read (errno EISDIR for a folder, 0 for a device
  // or a pipe); the program then ends with exit code 0.
  void (*showDiskProblems)(Platform& platform, int errnoValue);
};

// The record file of `stem` (the readers' name) opened for reading. Nothing when the file does
// not exist, or the stem is not one the name entry could give (never used as a path): the name
// and "File not found" have then been shown for 4 s. A file that cannot be read otherwise gets
// the analysis's disk-problems message and ends the program with exit code 0.
[[nodiscard]] std::optional<RecordReader> OpenRecordForAnalysis(Platform& platform,
                                                                const RecordStem& stem,
                                                                const ReaderMessages& messages);

}  // namespace morvane
