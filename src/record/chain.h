// The hash chain kept beside a record file: every line of the chain hashed over the one before
// it, with the record line it stands for, so that a line changed, added, removed or moved shows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// A line as it stands in a file: every byte before its LF (CR and any other byte kept), and
// whether the LF was there (only a file's last line can lack it).
struct SourceLine {
  std::string_view text;
  bool ended = true;
};

// The chain of "NAME.ESP" is "NAME.ESP.chain".
inline constexpr std::string_view kChainFileSuffix = ".chain";

// The hash before the chain's first line is the SHA-256 of this text.
inline constexpr std::string_view kChainStartText = "MORVANE record chain, version 1";

// The chain's forms. In the first, only hash lines are hashed, over the record line's text
// alone. In the second, every line is hashed with all it says (line numbers, lengths, gaps, the
// adoption), and the line for a record line is made and flushed before that line is written.
enum class ChainVersion { First = 1, Second = 2 };

using ChainHash = std::array<unsigned char, 32>;

// The hash before the first chain line.
[[nodiscard]] ChainHash ChainStart();

// SHA-256 of the previous hash's 32 bytes followed by `bytes`.
[[nodiscard]] ChainHash ChainNext(const ChainHash& previous, std::string_view bytes);

// 64 lowercase hex digits.
[[nodiscard]] std::string HashHex(const ChainHash& hash);

// The bytes of a record line that the chain covers: the line without its LF and the CR before it.
[[nodiscard]] std::string_view ChainedText(std::string_view lineWithoutLf);

// In the first form, hash lines for record lines from this one on also hold the record's length.
inline constexpr std::uint64_t kChainLengthsFrom = 100;

// One line of a chain file, as `FormatChainLine` writes it and `ParseChainLine` reads it.
// The first form:
//   "<n> <hash>"                the hash through record line n: over the hash before and the
//   "<n> <hash> <length>"       line's text; the second holds the record's length through line n
//   "gap <a> <b>"               record lines a to b were not chained
//   "protected-from <n>"        first line only: lines 1 to n - 1 were there before the chain
// The second form, each line's hash taken over the hash before it and the line's words before
// the hash (and, for a record line, an LF and the line's text):
//   "version 2"                 the form changes here (the first line of a chain begun in it);
//                               its hash is over the words alone, and it is written with none
//   "<n> <length> <hash>"       record line n, the record being <length> bytes through its end
//   "gap <a> <b> <hash>"        record lines a to b were found unchained by the next append
//   "protected-from <n> <hash>" right after "version 2" at the chain's start: as above
//   "unwritten <n> <hash>"      right after the line for record line n: it was never written
//                               (the program stopped between the two writes)
struct ChainLine {
  enum class Kind { Hash, Gap, ProtectedFrom, Version, Unwritten };
  Kind kind = Kind::Hash;
  ChainVersion version = ChainVersion::First;
  std::uint64_t first = 0;  // Hash: its record line; Gap: the first line left out;
                            // ProtectedFrom, Unwritten: n
  std::uint64_t last = 0;   // Gap: the last line left out
  ChainHash hash{};         // every line but Version and the first form's Gap and ProtectedFrom
  std::optional<std::uint64_t> recordLength;  // Hash: always in the second form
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

// The hash a second-form line must hold after `previous`; `recordText` is the record line's text
// for a hash line (as `ChainedText` gives it), else unused.
[[nodiscard]] ChainHash SecondFormHash(const ChainHash& previous, const ChainLine& line,
                                       std::string_view recordText);

// Where a chain stands after some of its lines: the record line it covers next, the hash to
// chain on from, the form it is in, and whether its last line is a record line's (the one the
// program makes before writing that line).
struct ChainTip {
  std::uint64_t nextLine = 1;
  ChainHash head = ChainStart();
  std::uint64_t hashLines = 0;
  std::uint64_t protectedFrom = 1;
  ChainVersion version = ChainVersion::First;
  bool endsInHashLine = false;
};

// Follows a chain file line by line, checking that each line continues the ones before it.
class ChainFollower {
 public:
  enum class Step { Followed, Broken };

  // Takes the next line (without its LF). Broken, with `Problem()` saying why, when the text is
  // not a chain line, is not in the form the chain is in, stands where it may not ("version 2"
  // twice, "protected-from" past the chain's start, "unwritten" after anything but the line it
  // names), does not start at the record line the chain covers next, or (in the second form,
  // for every line but a hash line, which needs its record line) does not hold its hash.
  // The tip's head is the hash the line holds, checked or not: checking hash lines against the
  // record is the verifier's part.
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

// The record line about to be written, as the chain needs it before the write.
struct NextRecordLine {
  std::string_view text;           // its characters, without the line end
  std::uint64_t lengthBefore = 0;  // the record's length through the line before it, once the
                                   // append has ended that line
  std::uint64_t lengthAfter = 0;   // the record's length through the new line's line end
};

// The second-form lines that make a chain at `tip`, over a record of `recordLines` lines, cover
// `next` as record line recordLines + 1: "version 2" when the chain is in the first form, an
// "unwritten" line when its last line is for a record line that was never written, a gap for
// record lines it missed, then the line for `next`. Nothing when the chain covers more of the
// record than that: such a chain is left as it stands, for the check to report.
[[nodiscard]] std::optional<std::string> ExtendChain(ChainTip& tip, std::uint64_t recordLines,
                                                     const NextRecordLine& next);

// The start of a chain for a record that has none, over its `existingLines` lines: "version 2"
// and, when there are lines, "protected-from"; `tip` is set to stand after it. Then a line from
// `AdoptRecordLine` for each existing line, and `ExtendChain` for the next.
[[nodiscard]] std::string BeginChain(ChainTip& tip, std::uint64_t existingLines);

// The second-form hash line for the record line the chain at `tip` covers next, the record being
// `length` bytes long through that line's end once the next line is written.
[[nodiscard]] std::string AdoptRecordLine(ChainTip& tip, std::uint64_t length,
                                          std::string_view text);

// Where a chain stands as the end of its file gives it: its last line, a second-form hash line,
// and the hash before it.
struct ChainEnd {
  ChainTip tip;                    // the next line due and the last hash; line counts left 0
  ChainHash before{};              // the hash before the last line's
  std::uint64_t recordLength = 0;  // the record's length through the last hashed line
};

// Reads the chain's end from `tail`, the last whole lines of a chain file, each with its LF
// (`TailStart::File` when they are the whole file). Nothing unless the last line is a second-form
// hash line and the line before it is a second-form line that holds a hash and leads to it (the
// line for the record line before, a gap ending there, or "unwritten" for the same line). Then
// the whole chain must be read to know where it stands.
enum class TailStart { File, InsideFile };
[[nodiscard]] std::optional<ChainEnd> ReadChainEnd(std::string_view tail, TailStart start);

// How a chain at `end` is brought over the record's end to `next`: the lines to append, or
// nothing when the record's end does not bear the chain's end out, and the whole must be read.
// `window` is the record's bytes from `windowStart` to its end, starting at or before
// `end.recordLength`. The lines come only when the record's line ending there, at an LF, is the
// one the chain's last line holds; record lines beyond it are noted as a gap.
[[nodiscard]] std::optional<std::string> ExtendChainFromTail(const ChainEnd& end,
                                                             std::string_view window,
                                                             std::uint64_t windowStart,
                                                             const NextRecordLine& next);

// The next line of a file, or nothing at its end; the text stays valid until the next call.
using LineSource = std::function<std::optional<SourceLine>()>;

enum class ChainStatus {
  Intact,       // every record line is covered by the chain as it was written and matches
  Changed,      // a covered line was edited, added, removed or moved, or the chain itself
  Unprotected,  // nothing covered changed, but record lines stand outside the chain: beyond its
                // end, or in its gaps
};

struct LineRange {
  std::uint64_t first = 0, last = 0;
};

struct ChainVerdict {
  ChainStatus status = ChainStatus::Intact;
  ChainVersion version = ChainVersion::First;  // the form of the chain's last lines
  std::uint64_t lines = 0;          // record lines the chain holds a hash for
  std::uint64_t protectedFrom = 1;  // the first record line chained as it was written
  // The record lines chained in the first form (0 when none): their line numbers and gaps are
  // not hashed, and a stop between the two writes cannot be told from a line added by hand.
  std::uint64_t firstFormThrough = 0;
  std::optional<std::uint64_t> firstChangedLine;  // Changed: the first line that no longer matches
  std::optional<ChainHash> head;    // the hash of the last line that checks, when there is one
  std::uint64_t headLine = 0;       // the record line that hash goes through
  // The chain's last line is for this record line, which the record does not hold: the program
  // stopped after making the line and before writing the record's.
  std::optional<std::uint64_t> unwrittenLine;
  std::vector<LineRange> uncovered; // record lines the chain does not cover, in order
  std::uint64_t linesBeyond = 0;    // of those, the lines after the chain's end (the last range)
  std::string reason;               // a sentence saying what was found, empty when nothing is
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
