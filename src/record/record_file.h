// The record file: one trial line appended with its CR LF and on disk before the call
// returns, and the file read back line by line whatever it holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "files/files.h"
#include "record/line_reader.h"
#include "record/record_stem.h"
#include "record/trial_record.h"

namespace morvane {

enum class AppendResult { Appended, DiskProblems };

// Appends the trial's line and its CR LF to the record file of its stem (the writer's name) in
// the working directory, creating the file when it is missing, in a single write that is
// flushed to the disk before returning. The file is held locked from the look at its end to
// the chain's line, so that any number of instances append whole lines in turn. An existing
// file is first cut at the first end-of-file mark in its last 128 bytes, and a last line left
// without its CR LF gets it in front of the new line, so the new line always starts a line of
// its own.
// DiskProblems, with the file left as it was, when the trial has a TrialFault (an unsafe stem
// among them), when the name is
// taken by a link, a folder, a device or a pipe, or when the file is missing and cannot be
// created. A failure after the file was opened (a read-only file refusing the append, a short
// write, a failed flush) throws the IoFailure; a write that fails part-way is cut off again
// first, back to where this append began, so no fragment of a line stays.
// Before the line is written, the record's chain file is given the line for it (a chain that
// cannot be written does not stop the trial; a WatchChainWrites in force is told).
[[nodiscard]] AppendResult AppendTrial(const TrialRecord& trial);

// One line as the readers see it: its first 43 characters, blanks past its end; where it
// stands in the file, how it ended and whether a character 26 came before it, for tools that
// must tell record lines from others.
struct RecordLine {
  std::array<char, kTrialRecordLength> characters{};
  std::uint64_t number = 0;  // from 1
  std::uint64_t length = 0;  // characters of its text (see LineEnd)
  LineEnd end = LineEnd::None;
  bool afterMark = false;

  // Columns are numbered from 1 as in the record layout.
  [[nodiscard]] char Column(std::size_t column) const { return characters[column - 1]; }
};

// The trial a line holds, or why it holds none: a record line is exactly 43 characters in the
// layout's form, then its line end: CR LF as the program writes it, LF alone as an editor may
// leave it, or none at the end of the file. Where a character 26 stands does not matter.
[[nodiscard]] ParsedTrial ParseRecordLine(const RecordLine& line);

// How far a record file is read: to its first character 26, as the analysis screens read it,
// or to its physical end, as the report does (the writer appends past a mark that lies more
// than 128 bytes before the end, so real trials can stand after one).
enum class ReadTo { Mark, End };

// A record file read from its first line in a fixed buffer: memory does not grow with the file
// or with the length of its lines.
class RecordReader {
 public:
  // Names the file (the readers' name of a stem, or any path); nothing is opened yet.
  RecordReader(std::string name, ReadTo readTo) : name_(std::move(name)), readTo_(readTo) {}

  // Opens the file for reading, with a shared lock that keeps appends out while it is open.
  // NotFound only when it does not exist; Refused when it exists but cannot be read as a plain
  // file (errnoValue EISDIR for a folder, 0 for a device or a pipe).
  IoResult Open();

  // The next line into `line`; false at the end (with ReadTo::Mark, at the first line a
  // character 26 stands before). A read error throws the IoFailure.
  [[nodiscard]] bool NextLine(RecordLine& line);
  // Back to the first line; a failure throws the IoFailure.
  void Rewind();
  // Closes the file; a failure throws the IoFailure.
  void Close();

 private:
  std::string name_;
  ReadTo readTo_;
  bool atMark_ = false;  // ReadTo::Mark reached the first line after a character 26
  std::optional<LineReader> lines_;
};

}  // namespace morvane
