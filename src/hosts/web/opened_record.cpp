// A file brought into the page as a record, read with the record layer's line rule and parser.
#include "hosts/web/opened_record.h"

#include <cerrno>
#include <cstring>

#include "files/files.h"
#include "record/chain.h"
#include "record/chain_file.h"
#include "record/record_file.h"
#include "record/trial_record.h"

namespace morvane::web {

// Opens the file, parses it line by line and counts. The reader reports failure in two ways, a
// result from Open and an IoFailure thrown while reading, and both end as Unreadable with a
// reason.
OpenedRecord ReadOpenedRecord(const std::string& path) {
  OpenedRecord opened;
  RecordReader reader(path, ReadTo::End);
  const IoResult open = reader.Open();
  if (!open.ok()) {
    // NotFound is given ENOENT by its kind; an error number of 0 means strerror has nothing to
    // explain, so fixed words are used.
    const int error = open.kind() == FailureKind::NotFound ? ENOENT : open.errnoValue();
    opened.outcome = OpenedRecord::Outcome::Unreadable;
    opened.problem = error != 0 ? std::strerror(error) : "not a plain file";
    return opened;
  }
  try {
    RecordLine line;
    while (reader.NextLine(line)) {
      ++opened.lines;
      const ParsedTrial parsed = ParseRecordLine(line);
      if (parsed.ok()) {
        ++opened.recordLines;
      } else if (opened.firstOtherLine == 0) {
        opened.firstOtherLine = line.number;
        opened.firstOtherReason = DescribeLineFault(parsed.fault);
      }
    }
    reader.Close();
  } catch (const IoFailure& failure) {
    // Drops the counts made before the failure, so an Unreadable result never carries partial
    // numbers.
    opened = OpenedRecord{};
    opened.outcome = OpenedRecord::Outcome::Unreadable;
    opened.problem = failure.reason;
  }
  return opened;
}

// Catches nothing itself: CheckOpenedChainsForPage turns an IoFailure into the same "unreadable"
// form.
std::string CheckOpenedChain(const std::string& path) {
  const ChainFileCheck check = CheckChainFile(path);
  switch (check.outcome) {
    case ChainFileCheck::Outcome::NoChain:
      return "none\n";
    case ChainFileCheck::Outcome::Unreadable:
      return "unreadable\n" + (check.errnoValue != 0 ? std::string(std::strerror(check.errnoValue))
                                                     : std::string("not a plain file"));
    case ChainFileCheck::Outcome::Checked:
      break;
  }
  return std::string(ChainStatusName(check.verdict.status)) + "\n" + check.verdict.reason;
}

// Four lines with only the third faulty give "4\n3\n3\n" and the reason.
std::string DescribeForPage(const OpenedRecord& opened) {
  if (opened.outcome == OpenedRecord::Outcome::Unreadable) return "unreadable\n" + opened.problem;
  return std::to_string(opened.lines) + "\n" + std::to_string(opened.recordLines) + "\n" +
         std::to_string(opened.firstOtherLine) + "\n" + std::string(opened.firstOtherReason);
}

}  // namespace morvane::web
