// Inputs read in large chunks; a line longer than a record line is kept only as far as needed
// to know it is too long.
#include "report/read_inputs.h"

#include <cstring>

#include "platform/input_output_files.h"

namespace morvane::report {
namespace {

// Small enough to stay in the processor cache between the read and the parse.
constexpr std::size_t kChunkSize = 128 << 10;
// Enough of a line to tell a record line (43 characters) from a longer one.
constexpr std::size_t kKeptCharacters = 64;
constexpr char kEndOfFileMark = 26;

class LineCutter {
 public:
  explicit LineCutter(Tally& tally, BadLines badLines, const std::string& file)
      : tally_(tally), badLines_(badLines), file_(file) {}

  // Takes the next chunk; false when a bad line ends the reading or the end mark was met.
  bool Take(std::string_view chunk) {
    while (!chunk.empty() && !ended_) {
      const void* at = std::memchr(chunk.data(), '\n', chunk.size());
      const std::size_t length =
          at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - chunk.data())
                        : chunk.size();
      if (at != nullptr && pendingLength_ == 0) {
        // The whole line is in this chunk: no copy.
        if (length > 0 && chunk[0] == kEndOfFileMark) {
          ended_ = true;
          break;
        }
        if (!Hand(chunk.substr(0, length), length)) return false;
      } else {
        Keep(chunk.substr(0, length));
        if (at == nullptr) return true;
        if (!EndLine()) return false;
      }
      chunk.remove_prefix(length + 1);
    }
    return !failure_ && !ended_;
  }

  // The last line when the file does not end in a line end.
  bool Finish() { return pendingLength_ == 0 || ended_ || EndLine(); }

  const std::optional<std::string>& Failure() const { return failure_; }

 private:
  void Keep(std::string_view part) {
    if (pendingLength_ == 0 && !part.empty() && part[0] == kEndOfFileMark) ended_ = true;
    if (ended_) return;
    const std::size_t room = kKeptCharacters - pending_.size();
    pending_.append(part.substr(0, std::min(room, part.size())));
    pendingLength_ += part.size();
  }

  bool EndLine() {
    if (ended_) return true;
    const std::string_view kept = pending_;
    const std::size_t length = pendingLength_;
    const bool handed = Hand(kept, length);
    pending_.clear();
    pendingLength_ = 0;
    return handed;
  }

  // One line: the first characters kept of it and its whole length.
  bool Hand(std::string_view line, std::size_t length) {
    ++lineNumber_;
    if (length > kKeptCharacters) line = line.substr(0, kKeptCharacters);
    // The record's line end is CR LF; the CR belongs to it, not to the line.
    if (length <= kKeptCharacters && line.ends_with('\r')) line.remove_suffix(1);
    const char* reason = tally_.AddLine(lineNumber_, line);
    if (reason != nullptr && badLines_ == BadLines::Fail) {
      failure_ = file_ + ":" + std::to_string(lineNumber_) + ": not a record line: " + reason;
      return false;
    }
    return true;
  }

  Tally& tally_;
  BadLines badLines_;
  const std::string& file_;
  std::string pending_;
  std::size_t pendingLength_ = 0;
  std::uint64_t lineNumber_ = 0;
  bool ended_ = false;
  std::optional<std::string> failure_;
};

}  // namespace

std::optional<std::string> ExpandInputs(const std::vector<std::string>& inputs,
                                        std::vector<std::string>& files) {
  for (const std::string& input : inputs) {
    const InputProbe probe = ProbeInput(input);
    if (!probe.ok) return input + ": " + probe.error;
    if (probe.kind == InputKind::File) {
      files.push_back(input);
      continue;
    }
    std::string error;
    if (!ListFolder(input, ".ESP", files, error)) return input + ": " + error;
  }
  return std::nullopt;
}

std::optional<std::string> ReadInputs(const std::vector<std::string>& files, BadLines badLines,
                                      Tally& tally) {
  std::vector<char> buffer(kChunkSize);
  for (const std::string& file : files) {
    InputFile input;
    std::string error;
    if (!input.Open(file, error)) return file + ": " + error;
    tally.BeginInput(file);
    LineCutter cutter(tally, badLines, file);
    for (;;) {
      const long got = input.Read(buffer, error);
      if (got < 0) return file + ": " + error;
      if (got == 0) break;
      if (!cutter.Take({buffer.data(), static_cast<std::size_t>(got)})) break;
    }
    if (!cutter.Failure()) (void)cutter.Finish();
    if (cutter.Failure()) return cutter.Failure();
    tally.EndInput();
  }
  return std::nullopt;
}

}  // namespace morvane::report
