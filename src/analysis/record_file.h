// Reading a record file back line by line: the first 43 characters of each line, the rest
// skipped, up to the file's end or a character 26, in a fixed buffer whatever the file holds.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace morvane {

inline constexpr std::size_t kRecordLength = 43;

// One line as the readers see it: its first 43 characters, blanks past its end. Columns are
// numbered from 1 as in the record layout.
struct RecordLine {
  std::array<char, kRecordLength> characters{};

  [[nodiscard]] char Column(std::size_t column) const { return characters[column - 1]; }
};

enum class OpenOutcome { Opened, NotFound, Refused };

struct OpenResult {
  OpenOutcome outcome;
  int errnoValue = 0;  // why it was refused
};

// Why a device or a pipe under the record file's name is refused.
inline constexpr char kNotARegularFile[] = "Not a regular file";


class RecordFile {
 public:
  // Names the file; nothing is opened yet.
  RecordFile(Platform& platform, std::string name);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens the file for reading. NotFound only when it does not exist; Refused when it exists
  // but cannot be read as a plain file (errnoValue EISDIR for a directory, 0 for a device or
  // a pipe).
  [[nodiscard]] OpenResult Open();

  // The next line into `line`; false at the end (the physical end or a character 26). A line
  // is the characters before its first CR or LF, and ends after its LF; a last line without a
  // line end counts too. A read error is the fatal I/O stop.
  [[nodiscard]] bool NextLine(RecordLine& line);

  // Back to the first line; a failure is the fatal I/O stop.
  void Rewind();

  // Closes the file; a failure is the fatal I/O stop.
  void Close();

  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  // Refills the buffer; false at the physical end.
  [[nodiscard]] bool Fill();
  [[noreturn]] void Fail(int errnoValue);

  Platform& platform_;
  std::string name_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t next_ = 0, end_ = 0;
  bool ended_ = false;  // a character 26 or the physical end was met
};

}  // namespace morvane
