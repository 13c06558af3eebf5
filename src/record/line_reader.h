// The one reading of a record file's lines: each line with its number, how it ended and whether
// a character 26 stood before it, streamed through one fixed buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/files.h"

namespace morvane {

// How a line ended. A line is the bytes up to and including its LF; its text is what comes
// before its first CR, LF or character 26, once any characters 26 at its start are passed.
enum class LineEnd {
  CrLf,       // the text, then exactly CR LF
  Lf,         // the text, then LF
  Irregular,  // the text, then a CR or a character 26 with other bytes before the LF
  None,       // the file ended before any LF
};

// Whether each line's every byte is handed out too, for a reader that must cover all of them
// (the chain); a line then costs the memory of its own length.
enum class LineBytes { TextOnly, Whole };

// The lines of an open file from the first to the physical end: a character 26 does not end
// the reading, it marks every line after it (and the line it starts) as after the mark. Bytes
// after the last LF make a last line unless they are nothing but characters 26. Of each line
// only the first `keep` characters of its text are held, so a line of any length costs no
// memory, unless its whole bytes are asked for.
class LineReader {
 public:
  struct Line {
    std::uint64_t number = 0;  // from 1, counted by LF
    std::string_view kept;     // up to `keep` characters of the text; valid until the next read
    std::uint64_t length = 0;  // all the characters of the text
    LineEnd end = LineEnd::None;
    bool afterMark = false;  // a character 26 stood before the text, on this line or before it
    // LineBytes::Whole only: every byte of the line before its LF, CRs and characters 26
    // included; valid until the next read.
    std::string_view whole;
  };

  // `name` is only for the fatal stop a read failure raises.
  LineReader(FileHandle file, std::string name, std::size_t keep,
             LineBytes bytes = LineBytes::TextOnly);

  // The next line into `line`; false at the end. A read failure is the fatal I/O stop.
  [[nodiscard]] bool Next(Line& line);
  // Back to the first line; a failure is the fatal I/O stop.
  void Rewind();
  // Closes the file; a failure is the fatal I/O stop.
  void Close();

 private:
  // Refills the buffer; false at the physical end.
  [[nodiscard]] bool Fill();
  // Passes the characters 26 at a line's start; false when the file ends among them.
  [[nodiscard]] bool PassMarks();
  [[noreturn]] void Fail(int errnoValue);

  FileHandle file_;
  std::string name_;
  std::size_t keep_;
  bool wholeBytes_;
  std::string kept_;
  std::string whole_;  // the line's bytes gathered, when they do not lie whole in the buffer
  std::string buffer_;
  std::size_t next_ = 0, end_ = 0;
  // Where the buffer's next character 26 at or after next_ may be: recomputed once passed;
  // past the end of any index when the rest of the buffer has none.
  std::size_t mark_ = 0;
  std::uint64_t number_ = 0;
  bool afterMark_ = false;  // a character 26 has been met
  bool ended_ = false;      // the physical end was met
};

}  // namespace morvane
