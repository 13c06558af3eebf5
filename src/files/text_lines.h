// A text file read as whole lines with every byte kept, and appended to with one write and a
// flush: what a file kept beside the record needs to be checked and extended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/files.h"

namespace morvane {

// A line as it stands in a file: the bytes before its LF (CR and any other byte kept), and
// whether the LF was there (only a file's last line can lack it).
struct SourceLine {
  std::string_view text;
  bool ended = true;
};

// A plain file read line by line through one buffer; a line costs the memory of its own length.
class TextLineReader {
 public:
  enum class Outcome { Opened, NotFound, Refused };

  TextLineReader() = default;
  TextLineReader(const TextLineReader&) = delete;
  TextLineReader& operator=(const TextLineReader&) = delete;

  // Opens the file for reading, never following a link and never waiting on a pipe. NotFound
  // only when nothing has the name; Refused, with Error() set, for anything that is not a plain
  // file or cannot be opened (0 for a link, a pipe or a device).
  [[nodiscard]] Outcome Open(const std::string& name);

  // The next line, valid until the next call; nothing at the end or on a read error (Error()
  // then says which).
  [[nodiscard]] std::optional<SourceLine> Next();

  // The bytes of the lines that ended with their LF so far.
  [[nodiscard]] std::uint64_t EndedBytes() const { return endedBytes_; }
  [[nodiscard]] int Error() const { return error_; }

 private:
  FileHandle file_;
  std::string buffer_;
  std::size_t next_ = 0, end_ = 0;
  std::string line_;
  std::uint64_t endedBytes_ = 0;
  int error_ = 0;
  bool atEnd_ = false;
};

// Appends `bytes` to the plain file `name` in one write and flushes it to the disk, creating the
// file when it is missing (and then flushing the folder). With `keepLength`, the file is first
// cut to that many bytes. Refuses a link, a pipe or a device under the name. A write that fails
// part-way is cut off again. Failed with the errno of the failure (EINVAL for a file that is
// not plain, EIO for a write that made no progress).
[[nodiscard]] IoResult AppendFlushed(const std::string& name, std::string_view bytes,
                                     std::optional<std::uint64_t> keepLength);

}  // namespace morvane
