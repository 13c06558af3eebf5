// Whole-line reading and flushed appends over the file interface.
#include "files/text_lines.h"

#include <cassert>
#include <cerrno>
#include <cstring>

namespace morvane {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr unsigned kNewFilePermissions = 0666;

// The errno a refusal is reported with: 0 for anything there that is not a plain file, a folder
// included, as for a link, a pipe or a device.
[[nodiscard]] int RefusalError(int errnoValue) { return errnoValue == EISDIR ? 0 : errnoValue; }

// Opens an existing plain file to append, or creates it; `created` says which.
[[nodiscard]] Opened OpenOrCreate(const std::string& name, bool& created) {
  // Creation is tried just when nothing has the name; any other refusal goes back to the caller as
  // it is.
  Opened opened = OpenToAppend(name);
  created = false;
  if (!opened.ok() && opened.kind() == FailureKind::NotFound) {
    opened = CreateNew(name, kNewFilePermissions);
    created = opened.ok();
  }
  return opened;
}

}  // namespace

TextLineReader::Outcome TextLineReader::Open(const std::string& name) {
  // Takes a fresh reader: the buffer positions, the end mark and the byte count are not reset
  // here.
  assert(!file_.IsOpen());
  Opened opened = OpenToRead(name, Links::Refuse);
  if (!opened.ok()) {
    const bool notFound = opened.kind() == FailureKind::NotFound;
    error_ = notFound ? opened.errnoValue() : RefusalError(opened.errnoValue());
    return notFound ? Outcome::NotFound : Outcome::Refused;
  }
  file_ = std::move(opened.file());
  buffer_.resize(kBufferSize);
  return Outcome::Opened;
}

// Gathers a line in `line_` across as many buffers as it needs. For "AB\r\nC" it gives "AB\r"
// ended, then "C" not ended, then nothing, and EndedBytes() stays at 4.
std::optional<SourceLine> TextLineReader::Next() {
  assert(file_.IsOpen());
  line_.clear();
  for (;;) {
    if (next_ == end_) {
      if (atEnd_) break;
      std::size_t got = 0;
      if (const IoResult read = ReadSome(file_, buffer_, got); !read.ok()) {
        error_ = read.errnoValue();
        // Marks the end so that later calls do not read again. The part of a line gathered before
        // the error is dropped, not passed off as a last line.
        atEnd_ = true;
        return std::nullopt;
      }
      if (got == 0) {
        atEnd_ = true;
        break;
      }
      next_ = 0;
      end_ = got;
    }
    const char* chunk = buffer_.data() + next_;
    const void* lf = std::memchr(chunk, '\n', end_ - next_);
    if (lf == nullptr) {
      line_.append(chunk, end_ - next_);
      next_ = end_;
      continue;
    }
    const auto span = static_cast<std::size_t>(static_cast<const char*>(lf) - chunk);
    line_.append(chunk, span);
    next_ += span + 1;
    endedBytes_ += line_.size() + 1;
    return SourceLine{line_, true};
  }
  // A file that ends with LF yields no extra empty line; an empty line within the file was already
  // returned above, with its LF.
  if (line_.empty()) return std::nullopt;
  return SourceLine{line_, false};
}

IoResult AppendFlushed(const std::string& name, std::string_view bytes,
                       std::optional<std::uint64_t> keepLength) {
  bool created = false;
  Opened opened = OpenOrCreate(name, created);
  if (!opened.ok()) {
    const int error = opened.errnoValue();
    // A link, a pipe or a device arrives here as ELOOP, ENXIO or 0, and all three become EINVAL.
    return IoResult::Failed(error != ELOOP && error != ENXIO && error != 0 ? error : EINVAL);
  }
  FileHandle& file = opened.file();

  FileInfo info;
  if (const IoResult inspected = Inspect(file, info); !inspected.ok()) return inspected;
  std::uint64_t lengthBefore = info.size;
  // A `keepLength` at or beyond the size changes nothing, so the file is not lengthened by it.
  // With size 10 and `keepLength` 8, a failed write is later cut back to 8.
  if (keepLength && *keepLength < lengthBefore) {
    if (const IoResult cut = Truncate(file, *keepLength); !cut.ok()) return cut;
    lengthBefore = *keepLength;
  }
  IoResult written = WriteAll(file, bytes);
  if (written.ok()) written = SyncFile(file);
  if (!written.ok()) {
    // A failed flush is undone like a failed write. The result of this cut is not reported, so the
    // caller gets the first error.
    if (Truncate(file, lengthBefore).ok()) (void)SyncFile(file);
    return IoResult::Failed(written.errnoValue() != 0 ? written.errnoValue() : EIO);
  }
  if (const IoResult closed = file.Close(); !closed.ok()) return closed;
  // A new name is an entry in the folder, which flushing the file itself need not save.
  if (created) SyncFolder();
  return IoResult::Done();
}

}  // namespace morvane
