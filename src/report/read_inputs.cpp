// Inputs read through the record's own reader: each line parsed by the record's rules, a line
// of any length costing no more than a record line.
#include "report/read_inputs.h"

#include <cstring>

#include "files/files.h"
#include "report/input_output_files.h"
#include "record/chain_file.h"
#include "record/record_file.h"
#include "record/record_stem.h"

namespace morvane::report {

std::optional<std::string> ExpandInputs(const std::vector<std::string>& inputs,
                                        std::vector<std::string>& files) {
  for (const std::string& input : inputs) {
    const InputProbe probe = ProbeInput(input);
    if (!probe.ok) return input + ": " + probe.error;
    if (probe.kind == InputKind::File) {
      files.push_back(input);
      continue;
    }
    std::vector<std::string> listed;
    std::string error;
    if (!ListFolder(input, kRecordExtension, listed, error)) return input + ": " + error;
    // What a folder holds under a record name must be a plain file too.
    for (const std::string& file : listed) {
      const InputProbe entry = ProbeInput(file);
      if (!entry.ok || entry.kind != InputKind::File) {
        return file + ": " + (entry.ok ? std::string(std::strerror(EISDIR)) : entry.error);
      }
      files.push_back(file);
    }
  }
  return std::nullopt;
}

std::optional<std::string> ReadInputs(const std::vector<std::string>& files, BadLines badLines,
                                      Tally& tally) {
  for (const std::string& file : files) {
    // Past any character 26: the writer appends after a mark that is not near the end.
    RecordReader reader(file, ReadTo::End);
    const RecordOpenResult opened = reader.Open();
    if (opened.outcome != OpenOutcome::Opened) {
      const int error = opened.outcome == OpenOutcome::NotFound ? ENOENT : opened.errnoValue;
      return file + ": " + (error != 0 ? std::strerror(error) : "is not a regular file");
    }
    tally.BeginInput(file);
    try {
      RecordLine line;
      while (reader.NextLine(line)) {
        tally.NoteLine(line);
        const ParsedTrial parsed = ParseRecordLine(line);
        if (parsed.ok()) {
          tally.AddTrial(line.number, parsed.trial);
          continue;
        }
        const std::string_view reason = DescribeLineFault(parsed.fault);
        tally.AddBadLine(line.number, reason);
        if (badLines == BadLines::Fail) {
          return file + ":" + std::to_string(line.number) + ": not a record line: " +
                 std::string(reason);
        }
      }
      reader.Close();
    } catch (const IoFailure& failure) {
      return file + ": " + failure.reason;
    }
    tally.EndInput();
    const ChainFileCheck check = CheckChainFile(file);
    if (check.outcome == ChainFileCheck::Outcome::Unreadable) {
      return check.file + ": " + (check.errnoValue != 0 ? std::strerror(check.errnoValue)
                                                        : "not a plain file");
    }
    if (check.outcome == ChainFileCheck::Outcome::Checked) tally.NoteChain(check.verdict);
  }
  return std::nullopt;
}

}  // namespace morvane::report
