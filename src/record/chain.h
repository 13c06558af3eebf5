// The hash chain kept beside a record file: each record line's SHA-256 taken over the hash of the
// line before it, so that a line changed, added, removed or moved after it was written shows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/text_lines.h"

namespace morvane {

// The chain of "NAME.ESP" is "NAME.ESP.chain".
inline constexpr std::string_view kChainFileSuffix = ".chain";

// The hash before the first line is the SHA-256 of this text; a new layout gets a new text.
inline constexpr std::string_view kChainStartText = "MORVANE record chain, version 1";

using ChainHash = std::array<unsigned char, 32>;

// The hash before the first record line.
[[nodiscard]] ChainHash ChainStart();

// SHA-256 of the previous hash's 32 bytes followed by the record line's bytes.
[[nodiscard]] ChainHash ChainNext(const ChainHash& previous, std::string_view recordLine);

// 64 lowercase hex digits.
[[nodiscard]] std::string HashHex(const ChainHash& hash);

// The bytes of a record line that the chain covers: the line without its LF and the CR before it.
[[nodiscard]] std::string_view ChainedText(std::string_view lineWithoutLf);

// Hash lines for record lines from this one on also hold the record's length through the line,
// so that an append finds where the chain stands from the ends of the two files. The chain of a
// shorter record, read through in no time, keeps the first form, which earlier programs read.
inline constexpr std::uint64_t kChainLengthsFrom = 100;

// One line of a chain file. Its text, as `FormatChainLine` writes it and `ParseChainLine` reads it:
//   "<n> <64 hex digits>"  the hash through record line n;
//   "<n> <64 hex digits> <length>"
//                          the same, and the record's length in bytes through line n's LF (the
//                          file's end for a last line without one);
//   "gap <a> <b>"          record lines a to b were not chained when written (a chain write
//                          failed, or the program stopped between a line and its hash);
//   "protected-from <n>"   first line only: the record already held lines 1 to n - 1 when the
//                          chain began, so only lines from n on were chained as they were written.
struct ChainLine {
  enum class Kind { Hash, Gap, ProtectedFrom };
  Kind kind = Kind::Hash;
  std::uint64_t first = 0;  // Hash: its record line; Gap: the first line left out; ProtectedFrom: n
  std::uint64_t last = 0;   // Gap: the last line left out
  ChainHash hash{};         // Hash only
  std::optional<std::uint64_t> recordLength;  // Hash only, when the line holds it
};

// The line's text and its LF. Record line numbers start at 1.
[[nodiscard]] std::string FormatChainLine(const ChainLine& line);

struct ChainLineParse {
  std::optional<ChainLine> line;
  std::string_view reason;  // why the text is not a chain line, when `line` is empty
};

// Reads one chain line given without its LF. Refuses anything `FormatChainLine` does not write:
// other spacing, signs, leading zeros, upper-case hex, line number or length 0, a gap ending
// before it starts.
[[nodiscard]] ChainLineParse ParseChainLine(std::string_view text);

// Where a chain stands after some of its lines: the record line it covers next and the hash to
// chain it onto.
struct ChainTip {
  std::uint64_t nextLine = 1;
  ChainHash head = ChainStart();
  std::uint64_t hashLines = 0;
  std::uint64_t protectedFrom = 1;
};

// Follows a chain file line by line, checking that each line continues the ones before it.
class ChainFollower {
 public:
  enum class Step { Followed, Broken };

  // Takes the next line (without its LF). Broken, with `Problem()` saying why, when the text is
  // not a chain line, a "protected-from" line is not the first line, or a hash or gap line does
  // not start at the record line the chain covers next. A broken chain takes no further lines.
  [[nodiscard]] Step Take(std::string_view text);

  [[nodiscard]] const ChainTip& Tip() const { return tip_; }
  [[nodiscard]] std::uint64_t ChainLines() const { return chainLines_; }
  [[nodiscard]] const std::string& Problem() const { return problem_; }
  // The line `Take` was given last, once parsed.
  [[nodiscard]] const std::optional<ChainLine>& Last() const { return last_; }

 private:
  ChainTip tip_;
  std::uint64_t chainLines_ = 0;
  std::string problem_;
  std::optional<ChainLine> last_;
};

// The chain lines that make a chain at `tip` cover record line `lineNumber` whose text is `text`
// (as `ChainedText` gives it), the record being `recordLength` bytes long through that line: a
// gap line first for the lines it skips. Empty when the chain already covers that line or lies
// past it: such a chain is left as it stands, for the check to report.
[[nodiscard]] std::string ExtendChain(ChainTip& tip, std::uint64_t lineNumber,
                                      std::string_view text, std::uint64_t recordLength);

// Where a chain stands as the end of its file gives it: its last line, a hash line holding the
// record's length, and the hash that line was taken over.
struct ChainEnd {
  ChainTip tip;                    // the next line due and the last hash; line counts left 0
  ChainHash before{};              // the hash before the last hash line's
  std::uint64_t recordLength = 0;  // the record's length through the last hashed line
};

// Reads the chain's end from `tail`, the last whole lines of a chain file, each with its LF
// (`TailStart::File` when they are the whole file). Nothing unless the last line is a hash line
// with the record's length and the lines before it name the hash it was taken over: a hash line
// for the record line before, or a gap line after one, or the chain's start. Then the whole
// chain must be read to know where it stands.
enum class TailStart { File, InsideFile };
[[nodiscard]] std::optional<ChainEnd> ReadChainEnd(std::string_view tail, TailStart start);

// How a chain at `end` is brought up to its record's last line from the record's end alone.
struct TailExtension {
  enum class Outcome {
    Extended,   // `lines` make the chain cover the record's last line
    Covered,    // the chain covers the record's last line already
    ReadWhole,  // the record's end does not bear the chain's end out: the whole must be read
  };
  Outcome outcome = Outcome::ReadWhole;
  std::string lines;
};

// `window` is the record's bytes from `windowStart` to its end, starting at or before
// `end.recordLength` and ending at most a few lines after it. Extended or Covered only when the
// record's line ending there, at an LF, is the one the chain's last hash line holds; its lines
// beyond are the ones due next.
[[nodiscard]] TailExtension ExtendChainFromTail(const ChainEnd& end, std::string_view window,
                                                std::uint64_t windowStart);

// The next line of a file, or nothing at its end; the text stays valid until the next call.
using LineSource = std::function<std::optional<SourceLine>()>;

enum class ChainStatus {
  Intact,       // every record line the chain covers matches, and at most the last line is not
                // covered yet (the program stopped between a line and its hash)
  Changed,      // a covered line was edited, added, removed or moved, or the chain itself
  Unprotected,  // nothing changed, but more than the last record line lies beyond the chain
};

struct LineRange {
  std::uint64_t first = 0, last = 0;
};

struct ChainVerdict {
  ChainStatus status = ChainStatus::Intact;
  std::uint64_t lines = 0;          // record lines the chain holds a hash for
  std::uint64_t protectedFrom = 1;  // the first record line chained as it was written
  std::optional<std::uint64_t> firstChangedLine;  // Changed: the first line that no longer matches
  std::optional<ChainHash> head;    // the chain's last hash, when it has one
  std::uint64_t headLine = 0;       // the record line that hash goes through
  std::vector<LineRange> uncovered; // record lines the chain does not cover, in order
  std::string reason;               // a sentence saying what was found, empty when intact and whole
};

// Checks a record file's lines against its chain file's lines. Reads the chain to its end unless
// it breaks, and the record as far as needed to tell its lines beyond the chain. A chain's last
// line without its LF is a write the program did not finish and is left out.
[[nodiscard]] ChainVerdict VerifyChain(const LineSource& record, const LineSource& chain);

// Splits text held in memory into lines for `VerifyChain`.
[[nodiscard]] LineSource LinesOf(std::string_view text);

// A record's lines as the record's line reader counts them: a last unended line of nothing but
// characters 26 (an end-of-file mark an editor left, which the next append cuts off) is no line.
// The files and memory give `VerifyChain` their record through this alike.
[[nodiscard]] LineSource RecordLines(LineSource lines);
[[nodiscard]] LineSource RecordLinesOf(std::string_view text);

[[nodiscard]] std::string_view ChainStatusName(ChainStatus status);

}  // namespace morvane
