// The record's line reader over the file layer's reads: the usual CR LF or LF line found whole
// in the buffer is handed out where it lies; any other is gathered across refills.
#include "record/line_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "record/trial_record.h"

namespace morvane {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The offset of the first c among the first n characters, or kNotFound.
[[nodiscard]] std::size_t Find(const char* chunk, char c, std::size_t n) {
  const void* at = std::memchr(chunk, c, n);
  return at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - chunk) : kNotFound;
}

}  // namespace

LineReader::LineReader(FileHandle file, std::string name, std::size_t keep, LineBytes bytes)
    : file_(std::move(file)),
      name_(std::move(name)),
      keep_(keep),
      wholeBytes_(bytes == LineBytes::Whole),
      buffer_(kBufferSize, '\0') {
  kept_.reserve(keep);
}

bool LineReader::Fill() {
  std::size_t got = 0;
  if (const IoResult read = ReadSome(file_, buffer_, got); !read.ok()) Fail(read.errnoValue());
  if (got == 0) return false;
  next_ = 0;
  end_ = got;
  mark_ = Find(buffer_.data(), kEndOfFileMark, end_);
  return true;
}

bool LineReader::PassMarks() {
  for (;;) {
    if (next_ == end_ && !Fill()) return false;
    if (buffer_[next_] != kEndOfFileMark) return true;
    afterMark_ = true;
    if (wholeBytes_) whole_ += kEndOfFileMark;
    ++next_;
  }
}

bool LineReader::Next(Line& line) {
  assert(file_.IsOpen());
  if (ended_) return false;
  whole_.clear();
  if (!PassMarks()) {
    ended_ = true;
    return false;
  }

  const std::size_t keep = keep_;
  line = Line{++number_, {}, 0, LineEnd::None, afterMark_, {}};
  // The usual line lies whole in the buffer with no character 26 in it, its first CR just
  // before the LF or none at all: it is kept where it lies, with no copy.
  {
    if (mark_ != kNotFound && mark_ < next_) {
      const std::size_t after = Find(buffer_.data() + next_, kEndOfFileMark, end_ - next_);
      mark_ = after == kNotFound ? kNotFound : next_ + after;
    }
    const char* chunk = buffer_.data() + next_;
    const std::size_t lineEnd = Find(chunk, '\n', end_ - next_);
    if (lineEnd != kNotFound && (mark_ == kNotFound || mark_ > next_ + lineEnd)) {
      const std::size_t cr = Find(chunk, '\r', lineEnd);
      if (cr == kNotFound || cr == lineEnd - 1) {
        const std::size_t text = cr == kNotFound ? lineEnd : cr;
        line.length = text;
        line.kept = std::string_view(chunk, std::min(text, keep));
        line.end = cr == kNotFound ? LineEnd::Lf : LineEnd::CrLf;
        if (wholeBytes_) {
          // Characters 26 passed at its start were gathered; else it lies whole where it is.
          if (whole_.empty()) {
            line.whole = std::string_view(chunk, lineEnd);
          } else {
            whole_.append(chunk, lineEnd);
            line.whole = whole_;
          }
        }
        next_ += lineEnd + 1;
        return true;
      }
    }
  }
  kept_.clear();
  bool inText = true;           // still before the text's first CR or character 26
  std::uint64_t tail = 0;       // bytes between the text and the LF
  bool tailIsCr = false;        // ... and the first of them is a CR
  for (;;) {
    if (next_ == end_ && !Fill()) {
      ended_ = true;
      break;
    }
    const char* chunk = buffer_.data() + next_;
    const std::size_t available = end_ - next_;
    const std::size_t lineEnd = Find(chunk, '\n', available);
    const std::size_t span = std::min(lineEnd, available);
    if (wholeBytes_) whole_.append(chunk, span);
    std::size_t tailFrom = span;
    if (inText) {
      const std::size_t stop = std::min(Find(chunk, '\r', span), Find(chunk, kEndOfFileMark, span));
      const std::size_t text = stop == kNotFound ? span : stop;
      kept_.append(chunk, std::min<std::size_t>(text, keep - kept_.size()));
      line.length += text;
      if (stop != kNotFound) {
        inText = false;
        tailFrom = stop;
        tailIsCr = chunk[stop] == '\r';
      }
    } else {
      tailFrom = 0;
    }
    if (tailFrom < span) {
      tail += span - tailFrom;
      if (Find(chunk + tailFrom, kEndOfFileMark, span - tailFrom) != kNotFound) afterMark_ = true;
    }
    next_ += span;
    if (lineEnd != kNotFound) {
      ++next_;
      line.end = tail == 0 ? LineEnd::Lf : tail == 1 && tailIsCr ? LineEnd::CrLf : LineEnd::Irregular;
      break;
    }
  }
  line.kept = kept_;
  if (wholeBytes_) line.whole = whole_;
  return true;
}

void LineReader::Rewind() {
  assert(file_.IsOpen());
  if (const IoResult moved = Seek(file_, 0); !moved.ok()) Fail(moved.errnoValue());
  next_ = end_ = 0;
  mark_ = kNotFound;
  number_ = 0;
  afterMark_ = false;
  ended_ = false;
}

void LineReader::Close() {
  assert(file_.IsOpen());
  const IoResult closed = file_.Close();
  closed.OrStop(name_, IoDirection::Read);
}

void LineReader::Fail(int errnoValue) {
  (void)file_.Close();
  throw IoFailureOf(name_, errnoValue, IoDirection::Read);
}

}  // namespace morvane
