// Streaming the inputs of a report into a tally: folders expanded to their record files, files
// read in chunks and cut into lines, with line numbers for the list of skipped lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/tally.h"

namespace morvane::report {

// The record files the inputs name: a file as it is, a folder as its *.ESP files in name order.
// Empty on success, else the message naming the input and the system's reason.
[[nodiscard]] std::optional<std::string> ExpandInputs(const std::vector<std::string>& inputs,
                                                      std::vector<std::string>& files);

enum class BadLines { Skip, Fail };

// Reads every file into the tally, and checks it against its chain file when it has one. Empty
// on success, else the message naming the file (the chain file, when that cannot be read; under
// BadLines::Fail the line) and the reason. Every line to the physical end is read: a record line
// counts after a character 26 and with LF alone or no line end too (the tally notes them), so
// under BadLines::Fail only a line that is no record line is an error.
[[nodiscard]] std::optional<std::string> ReadInputs(const std::vector<std::string>& files,
                                                    BadLines badLines, Tally& tally);

}  // namespace morvane::report
