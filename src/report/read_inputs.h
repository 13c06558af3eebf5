// Streaming the inputs of a report into a tally: folders expanded to their record files, files
// read in chunks and cut into lines, with line numbers for the list of skipped lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "report/tally.h"

namespace morvane::report {

// The record files the inputs name: a file as it is, a folder as its *.ESP files in name order.
// Empty on success, else the message naming the input and the system's reason.
// A file met again under another name (the same device and inode: a folder and a file in it, a
// link, "./") is listed once, under its first name; its further names go to alsoNamed, which
// holds one list per file.
[[nodiscard]] std::optional<std::string> ExpandInputs(
    const std::vector<std::string>& inputs, std::vector<std::string>& files,
    std::vector<std::vector<std::string>>& alsoNamed);
[[nodiscard]] std::optional<std::string> ExpandInputs(const std::vector<std::string>& inputs,
                                                      std::vector<std::string>& files);

// What no output of a report may name: the inputs as given, the record files they lead to and
// those records' chain files, each known as a file (device and inode) so that another spelling
// or a link to it is known too.
struct ReadOnlyFiles {
  std::vector<FileIdentity> files;
};
[[nodiscard]] ReadOnlyFiles IdentifyReadOnlyFiles(const std::vector<std::string>& inputs,
                                                  const std::vector<std::string>& files);

// Empty when `output` may be written, else why not: it names a record or a chain file (by its
// ending, in any case: a record stays a record on a folder that ignores case), or one of the
// read-only files under any name.
[[nodiscard]] std::optional<std::string> RefuseOutput(const std::string& output,
                                                      const ReadOnlyFiles& readOnly);

// Empty when no two of the outputs name one file, else why not: under any spelling, a link or a
// name not made yet in the same folder, the later output would replace the earlier one.
[[nodiscard]] std::optional<std::string> RefuseSharedOutputs(const std::vector<std::string>& outputs);

enum class BadLines { Skip, Fail };

// Reads every file into the tally, and checks it against its chain file when it has one, both
// under the record's shared lock; a chain file that cannot be read is noted in the tally with
// its reason. Empty on success, else the message naming the file (under BadLines::Fail the
// line) and the reason. Every line to the physical end is read: a record line
// counts after a character 26 and with LF alone or no line end too (the tally notes them), so
// under BadLines::Fail only a line that is no record line is an error.
[[nodiscard]] std::optional<std::string> ReadInputs(const std::vector<std::string>& files,
                                                    BadLines badLines, Tally& tally);

}  // namespace morvane::report
