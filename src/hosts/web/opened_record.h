// A file brought into the page as a record, read line by line with the record layer's own line
// rule and parser before the page keeps it, so that the page can say what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::web {

struct OpenedRecord {
  enum class Outcome { Read, Unreadable };
  Outcome outcome = Outcome::Read;
  std::uint64_t lines = 0;        // lines as the report counts them, to the physical end
  std::uint64_t recordLines = 0;  // of those, the lines that hold a trial
  std::uint64_t firstOtherLine = 0;  // the first line that holds none; 0 when every line does
  std::string_view firstOtherReason;  // why that line holds no trial
  std::string problem;                // Unreadable: why
};

// Reads the file at `path` through as the report does (past any character 26), and counts its
// record lines and the others. Unreadable, with the reason, when the file cannot be opened or
// read as a plain file.
[[nodiscard]] OpenedRecord ReadOpenedRecord(const std::string& path);

// The check of the chain file beside the record at `path` (record/chain_file), as the page
// takes it: "intact", "changed" or "unprotected" and the verdict's sentence; "none" when there
// is no chain file; "unreadable" and the reason when a file cannot be read. One field a line.
// Hashes with the browser's digest in the web edition, so only the program's own stack may call
// it there.
[[nodiscard]] std::string CheckOpenedChain(const std::string& path);

// The reading as the page takes it: one field a line, in the order lines, record lines, first
// other line, its reason (empty when there is none); or "unreadable" and the reason.
[[nodiscard]] std::string DescribeForPage(const OpenedRecord& opened);

}  // namespace morvane::web
