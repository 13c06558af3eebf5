// The chain's hash, its line format in both forms, and the check of a record against its chain:
// libsodium for SHA-256, and both files walked in step so that neither is held in memory.
#include "record/chain.h"

#include <sodium.h>

#include <cassert>
#include <charconv>
#include <limits>

#include "record/hex.h"
#include "record/trial_record.h"

namespace morvane {
namespace {

// Builds and checks a hash chain kept beside a record: each hash is taken over the one before it
// and a record line, so a change to one line shows at that line. Text becomes a ChainLine in
// ParseChainLine, ChainFollower checks that each follows from the last and keeps the state in a
// ChainTip, and VerifyChain holds the result against the record. Writing goes the other way,
// through Emit, which moves the tip's head with each line it makes. Chain lines must therefore be
// made and stored in one order, and a tip must match what the chain file holds.
constexpr std::string_view kGapWord = "gap";
constexpr std::string_view kProtectedFromWord = "protected-from";
constexpr std::string_view kUnwrittenWord = "unwritten";
constexpr std::string_view kVersionWord = "version";
constexpr std::string_view kSecondFormName = "2";
// The largest number is no usable line: the line after it would wrap round to 0.
constexpr std::uint64_t kNoLine = std::numeric_limits<std::uint64_t>::max();

// A record line number as the chain writes it: decimal, no sign, no leading zero, not 0.
[[nodiscard]] std::optional<std::uint64_t> ParseLineNumber(std::string_view text) {
  // The largest 64-bit number has 20 digits. A 20-digit text can still be too large, which
  // from_chars reports as an error.
  if (text.empty() || text.size() > 20 || text[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

[[nodiscard]] std::optional<ChainHash> ParseHashHex(std::string_view text) {
  ChainHash hash{};
  if (!ParseLowerHex(text, hash)) return std::nullopt;
  return hash;
}

// Splits "a b" or "a b c" at single blanks; nothing for other spacing.
[[nodiscard]] std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = text.find(' ', start);
    // With no blank left, the count is far past the end and substr cuts it to what remains.
    words.push_back(text.substr(start, blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  // An empty word comes from a doubled, leading or trailing blank, or from empty text: "a  b"
  // splits into "a", "" and "b" and is refused whole.
  for (const std::string_view word : words) {
    if (word.empty()) return {};
  }
  return words;
}

[[nodiscard]] std::string LineText(std::uint64_t line) { return std::to_string(line); }

[[nodiscard]] std::string LinesText(std::uint64_t first, std::uint64_t last) {
  return first == last ? "record line " + LineText(first)
                       : "record lines " + LineText(first) + " to " + LineText(last);
}

// The library asks to be set up once before use; it may be called again at no cost.
void UseSodium() {
  // The static makes sodium_init run once, at the first hash; a result below 0 means the library
  // could not be set up.
  [[maybe_unused]] static const int ready = sodium_init();
  assert(ready >= 0);
}

// A second-form line's words before its hash: what its hash is taken over.
[[nodiscard]] std::string SecondFormWords(const ChainLine& line) {
  switch (line.kind) {
    case ChainLine::Kind::Hash:
      return LineText(line.first) + " " + LineText(line.recordLength.value_or(0));
    case ChainLine::Kind::Gap:
      return std::string(kGapWord) + " " + LineText(line.first) + " " + LineText(line.last);
    case ChainLine::Kind::ProtectedFrom:
      return std::string(kProtectedFromWord) + " " + LineText(line.first);
    case ChainLine::Kind::Unwritten:
      return std::string(kUnwrittenWord) + " " + LineText(line.first);
    case ChainLine::Kind::Version:
      return std::string(kVersionWord) + " " + std::string(kSecondFormName);
  }
  return {};
}

// A second-form line made at `tip`: its hash taken, the tip's head moved on, its text returned.
[[nodiscard]] std::string Emit(ChainTip& tip, ChainLine line, std::string_view recordText = {}) {
  line.version = ChainVersion::Second;
  // The hash is taken over the old head, so it must come before the head moves on. The tip's
  // version, nextLine and hashLines are left to the caller.
  line.hash = SecondFormHash(tip.head, line, recordText);
  tip.head = line.hash;
  tip.endsInHashLine = line.kind == ChainLine::Kind::Hash;
  return FormatChainLine(line);
}

}  // namespace

// The head of a chain with no lines yet: the hash of a fixed text. Changing that text would break
// the first link of every chain.
ChainHash ChainStart() {
  UseSodium();
  ChainHash hash{};
  crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(kChainStartText.data()),
                     kChainStartText.size());
  return hash;
}

// Hashes the 32 bytes of the previous hash and then `bytes`, with nothing between them. The
// previous hash has a fixed size, so where it ends is never in doubt.
ChainHash ChainNext(const ChainHash& previous, std::string_view bytes) {
  UseSodium();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, previous.data(), previous.size());
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
  ChainHash hash{};
  crypto_hash_sha256_final(&state, hash.data());
  return hash;
}

std::string HashHex(const ChainHash& hash) { return LowerHex(hash); }

// Drops one CR at the end, so a record whose line ends were turned from LF to CRLF keeps its
// hashes. Other blanks at the end stay and count.
std::string_view ChainedText(std::string_view lineWithoutLf) {
  if (!lineWithoutLf.empty() && lineWithoutLf.back() == '\r') lineWithoutLf.remove_suffix(1);
  return lineWithoutLf;
}

ChainHash SecondFormHash(const ChainHash& previous, const ChainLine& line,
                         std::string_view recordText) {
  std::string bytes = SecondFormWords(line);
  // A hash line covers its own words, an LF and the record line's text: "7 120\n" and then the
  // text. The other kinds cover only their words, so they can be checked without the record.
  if (line.kind == ChainLine::Kind::Hash) {
    bytes += '\n';
    bytes += recordText;
  }
  return ChainNext(previous, bytes);
}

std::string FormatChainLine(const ChainLine& line) {
  if (line.version == ChainVersion::Second) {
    // A hash line without a length would be written with 0, which ParseChainLine refuses to read
    // back.
    assert(line.kind != ChainLine::Kind::Hash || line.recordLength.value_or(0) >= 1);
    // The version line is written without its hash, though its hash does become the head. A reader
    // has to work it out from the head before it.
    if (line.kind == ChainLine::Kind::Version) return SecondFormWords(line) + "\n";
    return SecondFormWords(line) + " " + HashHex(line.hash) + "\n";
  }
  switch (line.kind) {
    case ChainLine::Kind::Hash:
      assert(line.first >= 1 && line.recordLength.value_or(1) >= 1);
      return LineText(line.first) + " " + HashHex(line.hash) +
             (line.recordLength ? " " + LineText(*line.recordLength) : std::string()) + "\n";
    case ChainLine::Kind::Gap:
      assert(line.first >= 1 && line.last >= line.first);
      return std::string(kGapWord) + " " + LineText(line.first) + " " + LineText(line.last) + "\n";
    case ChainLine::Kind::ProtectedFrom:
      assert(line.first >= 1);
      return std::string(kProtectedFromWord) + " " + LineText(line.first) + "\n";
    case ChainLine::Kind::Version:
    case ChainLine::Kind::Unwritten:
      break;  // the second form's only
  }
  assert(false && "a line the first form does not have");
  return {};
}

ChainLineParse ParseChainLine(std::string_view text) {
  const std::vector<std::string_view> words = Words(text);
  if (words.empty()) return {std::nullopt, "not words parted by single blanks"};

  ChainLine line;
  // A second-form line's last word is its hash.
  const auto secondFormHash = [&](std::size_t words_) -> bool {
    if (words.size() != words_) return false;
    const auto hash = ParseHashHex(words.back());
    if (!hash) return false;
    line.version = ChainVersion::Second;
    line.hash = *hash;
    return true;
  };
  if (words[0] == kVersionWord) {
    if (words.size() != 2 || words[1] != kSecondFormName) {
      return {std::nullopt, "a version line names the form 2"};
    }
    line.kind = ChainLine::Kind::Version;
    line.version = ChainVersion::Second;
    return {line, {}};
  }
  if (words[0] == kGapWord) {
    // Three words are the first form's gap, "gap 8 9"; a fourth must be the hash that the second
    // form adds.
    if (words.size() != 3 && !secondFormHash(4)) {
      return {std::nullopt, "a gap line names its first and last line, and perhaps its hash"};
    }
    const auto first = ParseLineNumber(words[1]);
    const auto last = ParseLineNumber(words[2]);
    if (!first || !last) return {std::nullopt, "a gap line's numbers are not line numbers"};
    if (*last < *first) return {std::nullopt, "a gap line ends before it starts"};
    line.kind = ChainLine::Kind::Gap;
    line.first = *first;
    line.last = *last;
    return {line, {}};
  }
  if (words[0] == kProtectedFromWord || words[0] == kUnwrittenWord) {
    const bool unwritten = words[0] == kUnwrittenWord;
    // A protected-from line may have two words, as the first form writes it. An unwritten line
    // exists only in the second form, so it must carry its hash.
    if ((unwritten || words.size() != 2) && !secondFormHash(3)) {
      return {std::nullopt, unwritten ? "an unwritten line names one line and its hash"
                                      : "a protected-from line names one line, and perhaps its hash"};
    }
    const auto first = ParseLineNumber(words[1]);
    if (!first) return {std::nullopt, "the line's number is not a line number"};
    line.kind = unwritten ? ChainLine::Kind::Unwritten : ChainLine::Kind::ProtectedFrom;
    line.first = *first;
    return {line, {}};
  }
  if (words.size() != 2 && words.size() != 3) {
    return {std::nullopt, "a hash line is a line number, a hash and perhaps the record's length"};
  }
  const auto number = ParseLineNumber(words[0]);
  if (!number) return {std::nullopt, "a hash line does not start with a line number"};
  line.kind = ChainLine::Kind::Hash;
  line.first = *number;
  // Both forms can have three words, with the last two swapped: "7 <hash> 120" in the first, "7
  // 120 <hash>" in the second. The middle word tells them apart, since a length has at most 20
  // digits and a hash has 64.
  if (words.size() == 3 && !ParseHashHex(words[1])) {
    // The second form: the length, then the hash.
    if (!secondFormHash(3)) return {std::nullopt, "a hash line's hash is not 64 lowercase hex digits"};
    line.recordLength = ParseLineNumber(words[1]);
    if (!line.recordLength) return {std::nullopt, "a hash line's record length is not a length"};
    return {line, {}};
  }
  const auto hash = ParseHashHex(words[1]);
  if (!hash) return {std::nullopt, "a hash line's hash is not 64 lowercase hex digits"};
  if (words.size() == 3) {
    // A length is written as a line number is: it is never 0 after a line.
    line.recordLength = ParseLineNumber(words[2]);
    if (!line.recordLength) return {std::nullopt, "a hash line's record length is not a length"};
  }
  line.hash = *hash;
  return {line, {}};
}

// Checks one chain line against the tip and moves the tip past it. A refused line leaves the tip's
// nextLine and head as they were, so VerifyChain can name the record line where the trouble
// starts. A second-form hash line is taken without a check of its hash, which needs the record's
// text and is the caller's work.
ChainFollower::Step ChainFollower::Take(std::string_view text) {
  assert(problem_.empty() && "a broken chain takes no further lines");
  ++chainLines_;
  const std::string where = "chain line " + std::to_string(chainLines_);
  const auto broken = [&](std::string why) {
    problem_ = where + " " + std::move(why);
    return Step::Broken;
  };
  const ChainLineParse parsed = ParseChainLine(text);
  // Set before the check, so after a line that cannot be parsed it holds nothing.
  last_ = parsed.line;
  if (!parsed.line) return broken("is not a chain line (" + std::string(parsed.reason) + ")");
  const ChainLine& line = *parsed.line;
  const bool second = tip_.version == ChainVersion::Second;
  const bool followsHashLine = tip_.endsInHashLine;
  // Cleared for each line and set again only by a second-form hash line, so an unwritten line can
  // withdraw only the line right before it.
  tip_.endsInHashLine = false;
  if (line.kind == ChainLine::Kind::Version) {
    if (second) return broken("says again that the chain goes over to the second form");
    tip_.version = ChainVersion::Second;
    // The version line carries no hash to compare. A change before it shows at the next
    // second-form line, whose hash builds on this head.
    tip_.head = SecondFormHash(tip_.head, line, {});
    return Step::Followed;
  }
  // One version line splits the chain: first-form lines before it, second-form lines after it,
  // never mixed.
  if ((line.version == ChainVersion::Second) != second) {
    return broken(second ? "is in the first form after the chain went over to the second"
                         : "is in the second form with no \"version 2\" line before it");
  }
  switch (line.kind) {
    case ChainLine::Kind::ProtectedFrom:
      // In the second form it stands right after a "version 2" that began the chain.
      if (chainLines_ != (second ? 2u : 1u)) {
        return broken("says where protection began, which only the chain's start may");
      }
      break;
    case ChainLine::Kind::Unwritten:
      // After a hash line for 7 the next line due is 8, so the unwritten line must name 7.
      if (!followsHashLine || line.first + 1 != tip_.nextLine) {
        return broken("says record line " + std::to_string(line.first) +
                      " was never written, but does not follow the chain line made for it");
      }
      break;
    case ChainLine::Kind::Gap:
    case ChainLine::Kind::Hash:
      if (line.first != tip_.nextLine) {
        return broken("is for record line " + std::to_string(line.first) + " where line " +
                      std::to_string(tip_.nextLine) + " was due");
      }
      // Its successor would wrap to 0, and the next line due would be lost.
      if ((line.kind == ChainLine::Kind::Gap ? line.last : line.first) == kNoLine) {
        return broken("names a line past any record's end");
      }
      break;
    case ChainLine::Kind::Version:
      break;
  }
  // A second-form line other than a hash line is checked here, where nothing else is needed.
  if (second && line.kind != ChainLine::Kind::Hash &&
      SecondFormHash(tip_.head, line, {}) != line.hash) {
    return broken("does not hold the hash of what it says: the chain was changed there");
  }
  switch (line.kind) {
    case ChainLine::Kind::ProtectedFrom:
      tip_.protectedFrom = line.first;
      break;
    case ChainLine::Kind::Unwritten:
      tip_.nextLine = line.first;
      --tip_.hashLines;
      break;
    case ChainLine::Kind::Gap:
      tip_.nextLine = line.last + 1;
      break;
    case ChainLine::Kind::Hash:
      ++tip_.hashLines;
      tip_.nextLine = line.first + 1;
      tip_.endsInHashLine = second;
      break;
    case ChainLine::Kind::Version:
      break;
  }
  // In the first form a gap or protected-from line has no hash and leaves the head alone; in the
  // second form every kind moves it.
  if (second || line.kind == ChainLine::Kind::Hash) tip_.head = line.hash;
  return Step::Followed;
}

// Makes the chain lines needed before the record's next line is written; recordLines is how many
// it holds now. If the chain covers 7 lines, a record of 7 gets a hash line for 8, and a record of
// 9 gets "gap 8 9" and then a hash line for 10. A record of 6 gets "unwritten 7" and a new hash
// line for 7, if the chain ended in a second-form hash line. A shorter record is refused.
std::optional<std::string> ExtendChain(ChainTip& tip, std::uint64_t recordLines,
                                       const NextRecordLine& next) {
  std::uint64_t covered = tip.nextLine - 1;
  // The chain's last line was made for a record line the program then never wrote.
  const bool unwritten = tip.endsInHashLine && covered >= 1 && recordLines == covered - 1;
  if (unwritten) --covered;
  // Refused before anything is made, so the caller's tip is unchanged.
  if (recordLines < covered) return std::nullopt;

  std::string lines;
  // A first-form chain is carried over here, at its next line; its old lines stay as they are.
  if (tip.version == ChainVersion::First) {
    lines = Emit(tip, {ChainLine::Kind::Version, ChainVersion::Second, 0, 0, {}, std::nullopt});
    tip.version = ChainVersion::Second;
  }
  if (unwritten) {
    lines += Emit(tip, {ChainLine::Kind::Unwritten, ChainVersion::Second, covered + 1, 0, {},
                        std::nullopt});
    --tip.hashLines;
  }
  if (recordLines > covered) {
    lines += Emit(tip, {ChainLine::Kind::Gap, ChainVersion::Second, covered + 1, recordLines, {},
                        std::nullopt});
  }
  // Made last, since its hash builds on the head that the lines above have left.
  lines += Emit(tip, {ChainLine::Kind::Hash, ChainVersion::Second, recordLines + 1, 0, {},
                      next.lengthAfter},
                next.text);
  ++tip.hashLines;
  // The line just chained is recordLines + 1, so the one after it is due.
  tip.nextLine = recordLines + 2;
  return lines;
}

std::string BeginChain(ChainTip& tip, std::uint64_t existingLines) {
  tip = ChainTip{};
  std::string lines =
      Emit(tip, {ChainLine::Kind::Version, ChainVersion::Second, 0, 0, {}, std::nullopt});
  tip.version = ChainVersion::Second;
  if (existingLines > 0) {
    tip.protectedFrom = existingLines + 1;
    lines += Emit(tip, {ChainLine::Kind::ProtectedFrom, ChainVersion::Second, tip.protectedFrom,
                        0, {}, std::nullopt});
  }
  return lines;
}

// Chains the line now due straight from its text, with no look at how long the record is.
// VerifyChain hashes a line without its LF and closing CR, so `text` must come without them to
// match.
std::string AdoptRecordLine(ChainTip& tip, std::uint64_t length, std::string_view text) {
  std::string line = Emit(
      tip, {ChainLine::Kind::Hash, ChainVersion::Second, tip.nextLine, 0, {}, length}, text);
  ++tip.nextLine;
  ++tip.hashLines;
  return line;
}

// Finds the chain's end from its last two or three lines instead of following it from the start.
// It gives nothing unless the chain ends in a whole second-form hash line that its predecessor
// leads up to; the numbers are compared here, but the last hash is not checked. The tip it returns
// has no count of hash lines and no protection start filled in.
std::optional<ChainEnd> ReadChainEnd(std::string_view tail, TailStart start) {
  // The whole line ending at `end` (its LF at end - 1), or nothing when the tail may have cut it.
  struct TailLine {
    ChainLine line;
    std::size_t begin = 0;
    bool first = false;  // the chain file's first line
  };
  const auto lineBefore = [&](std::size_t end) -> std::optional<TailLine> {
    // A last line without its LF was not fully written, so the chain's end cannot be read from it.
    if (end == 0 || tail[end - 1] != '\n') return std::nullopt;
    const std::size_t lf = tail.substr(0, end - 1).rfind('\n');
    const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
    // With no LF before it, the line may have begun ahead of the tail; what is left could still
    // look like a valid line.
    if (lf == std::string_view::npos && start == TailStart::InsideFile) return std::nullopt;
    const ChainLineParse parsed = ParseChainLine(tail.substr(begin, end - 1 - begin));
    if (!parsed.line) return std::nullopt;
    return TailLine{*parsed.line, begin, begin == 0 && start == TailStart::File};
  };
  const std::optional<TailLine> last = lineBefore(tail.size());
  // The chain's first line has no line before it to take the previous hash from.
  if (!last || last->first || last->line.kind != ChainLine::Kind::Hash ||
      last->line.version != ChainVersion::Second || last->line.first == kNoLine) {
    return std::nullopt;
  }
  std::optional<TailLine> previous = lineBefore(last->begin);
  if (!previous || previous->line.version != ChainVersion::Second) return std::nullopt;
  const std::uint64_t due = last->line.first;
  bool leads = false;
  switch (previous->line.kind) {
    case ChainLine::Kind::Hash:
      // Numbers must follow on as ChainFollower requires: a hash line for 6 or a gap ending at 6
      // leads to 7, and so does an unwritten line that names 7 itself.
      leads = previous->line.first + 1 == due;
      break;
    case ChainLine::Kind::Gap:
      leads = previous->line.last + 1 == due;
      break;
    case ChainLine::Kind::Unwritten:
      leads = previous->line.first == due;
      break;
    case ChainLine::Kind::Version: {
      // The chain went over to the second form here: from its start, or after a first-form hash
      // line for the line before.
      const ChainLine version = previous->line;
      // The version line's hash is not in the file, so it is worked out again from the head before
      // it: the chain's start here, the older hash line below.
      if (previous->first && due == 1) {
        previous->line.hash = SecondFormHash(ChainStart(), version, {});
        leads = true;
      } else if (const std::optional<TailLine> older = lineBefore(previous->begin);
                 older && older->line.version == ChainVersion::First &&
                 older->line.kind == ChainLine::Kind::Hash && older->line.first + 1 == due) {
        previous->line.hash = SecondFormHash(older->line.hash, version, {});
        leads = true;
      }
      break;
    }
    case ChainLine::Kind::ProtectedFrom:
      break;  // a chain this short is read through
  }
  if (!leads) return std::nullopt;
  ChainEnd end;
  end.tip.nextLine = due + 1;
  end.tip.head = last->line.hash;
  end.tip.version = ChainVersion::Second;
  end.tip.endsInHashLine = true;
  end.before = previous->line.hash;
  // Present for sure: ParseChainLine accepts no second-form hash line without a length.
  end.recordLength = *last->line.recordLength;
  return end;
}

// Extends the chain from the ends of both files. `window` holds the record's bytes from offset
// windowStart and must reach the record's end, or the lines past the last chained one are counted
// short. Any doubt gives nothing, and so does a record that lacks its last chained line, which
// ExtendChain could have marked as unwritten.
std::optional<std::string> ExtendChainFromTail(const ChainEnd& end, std::string_view window,
                                               std::uint64_t windowStart,
                                               const NextRecordLine& next) {
  const std::uint64_t length = end.recordLength;
  // The stored length is the offset just past the last chained line. With length 500 and a window
  // from 400, its LF must be at index 99, so the window needs at least 100 bytes.
  if (length <= windowStart || length - windowStart > window.size()) return std::nullopt;
  const auto lineEnd = static_cast<std::size_t>(length - windowStart) - 1;
  if (window[lineEnd] != '\n') return std::nullopt;
  // The record line the chain hashed last, whole in the window.
  const std::size_t lf = window.substr(0, lineEnd).rfind('\n');
  // Without an LF before it the line may start ahead of the window, unless the window is the whole
  // record.
  if (lf == std::string_view::npos && windowStart != 0) return std::nullopt;
  const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
  const std::uint64_t hashed = end.tip.nextLine - 1;
  const ChainLine last{ChainLine::Kind::Hash, ChainVersion::Second, hashed, 0, {}, length};
  // Hashing the line again shows that the record still holds what the chain's last line was made
  // for. Earlier lines are not looked at.
  if (SecondFormHash(end.before, last, ChainedText(window.substr(begin, lineEnd - begin))) !=
      end.tip.head) {
    return std::nullopt;
  }
  std::uint64_t beyond = 0;
  // Whole lines after the chained one become a gap in ExtendChain; with none, only the new hash
  // line is made.
  const LineSource lines = RecordLinesOf(window.substr(lineEnd + 1));
  while (lines()) ++beyond;
  // A copy, so `end` still describes the chain on disk if the new lines are never written.
  ChainTip tip = end.tip;
  return ExtendChain(tip, hashed + beyond, next);
}

// Walks the chain once and reads the record only as far as each chain line asks. The first
// mismatch ends the walk and is the one reported. Second-form hash lines are checked one step
// late, when the next chain line or the chain's end shows that they stand. Lines in gaps or after
// the chain's end do not count as changed, but make the verdict Unprotected.
ChainVerdict VerifyChain(const LineSource& record, const LineSource& chain) {
  ChainVerdict verdict;
  ChainFollower follower;
  std::uint64_t recordLine = 0;  // record lines read so far

  const auto changed = [&](std::uint64_t line, std::string reason) {
    verdict.status = ChainStatus::Changed;
    verdict.firstChangedLine = line;
    verdict.reason = std::move(reason);
  };
  // Reads record lines up to `line`; false when the record ends first.
  std::string_view current;
  // `current` is left at the last line read, which is the text the next hash check uses. The
  // record cannot be read backwards, so this relies on chain lines coming in rising order.
  const auto readThrough = [&](std::uint64_t line) {
    while (recordLine < line) {
      const std::optional<SourceLine> next = record();
      if (!next) return false;
      current = ChainedText(next->text);
      ++recordLine;
    }
    return true;
  };
  const auto recordEnds = [&](std::uint64_t chainedThrough) {
    changed(recordLine + 1, "the record ends after line " + std::to_string(recordLine) +
                                " but the chain goes on to line " + std::to_string(chainedThrough));
  };
  const auto matched = [&](const ChainLine& line) {
    ++verdict.lines;
    verdict.head = line.hash;
    verdict.headLine = line.first;
  };
  // A second-form hash line waits for the chain's next line: "unwritten" withdraws it. The
  // record's length it holds is hashed, so not forged, but not held against the record: line
  // ends are no part of a line's text, and a tool that changes them changes no trial.
  struct Waiting {
    ChainLine line;
    ChainHash before;
  };
  std::optional<Waiting> waiting;
  const auto checkWaiting = [&]() {
    // Copied out first, because reset ends the waiting line before it is used.
    const Waiting w = *waiting;
    waiting.reset();
    const std::uint64_t n = w.line.first;
    if (!readThrough(n)) {
      recordEnds(n);
      return false;
    }
    if (SecondFormHash(w.before, w.line, current) != w.line.hash) {
      changed(n, "record line " + std::to_string(n) + " is not the line the chain holds for it");
      return false;
    }
    matched(w.line);
    return true;
  };

  for (std::optional<SourceLine> line = chain(); line; line = chain()) {
    // A line without its LF can only be the last: a chain write the program did not finish.
    if (!line->ended) break;
    // Taken before the follower moves on: a hash line's own hash is built on the head as it stood
    // before that line.
    const ChainHash before = follower.Tip().head;
    if (follower.Take(line->text) == ChainFollower::Step::Broken) {
      // The waiting line lies before the broken one, so a change in its record line is reported
      // first.
      if (waiting && !checkWaiting()) break;
      changed(follower.Tip().nextLine, follower.Problem());
      break;
    }
    const ChainLine& taken = *follower.Last();
    if (taken.kind == ChainLine::Kind::Unwritten) {
      // The withdrawn line is never compared, and no record line is read for it: its number comes
      // up again in a later chain line.
      waiting.reset();
      continue;
    }
    if (waiting && !checkWaiting()) break;
    const bool firstForm = taken.version == ChainVersion::First;
    if (taken.kind == ChainLine::Kind::Gap) {
      // The lines of a gap must exist, but their text is not compared with anything.
      if (!readThrough(taken.last)) {
        recordEnds(taken.last);
        break;
      }
      verdict.uncovered.push_back({taken.first, taken.last});
      if (firstForm) verdict.firstFormThrough = taken.last;
    } else if (taken.kind == ChainLine::Kind::Hash) {
      if (!firstForm) {
        // The record is not read yet: if this is the chain's last line, its record line may never
        // have been written.
        waiting = Waiting{taken, before};
        continue;
      }
      if (!readThrough(taken.first)) {
        recordEnds(taken.first);
        break;
      }
      if (ChainNext(before, current) != taken.hash) {
        changed(taken.first, "record line " + std::to_string(taken.first) +
                                 " is not the line the chain holds for it");
        break;
      }
      matched(taken);
      verdict.firstFormThrough = taken.first;
    }
  }
  verdict.protectedFrom = follower.Tip().protectedFrom;
  verdict.version = follower.Tip().version;
  // The head and counts so far stay in the verdict, but nothing past the first change is looked
  // at.
  if (verdict.status == ChainStatus::Changed) return verdict;
  if (waiting) {
    const std::uint64_t n = waiting->line.first;
    if (!readThrough(n) && recordLine + 1 == n) {
      // The chain's line for n is made and flushed before n is written: a stop in between.
      verdict.unwrittenLine = n;
      waiting.reset();
      verdict.reason = "the chain's last line was made for record line " + std::to_string(n) +
                       ", which the record does not hold: the program stopped after making it "
                       "and before writing the line, so that trial was not kept";
    } else if (!checkWaiting()) {
      return verdict;
    }
  }

  // Record lines beyond the chain.
  std::uint64_t beyond = 0;
  // With an unwritten line the record has already been read to its end.
  if (!verdict.unwrittenLine) {
    assert(recordLine == follower.Tip().nextLine - 1);
    while (record()) ++beyond;
  }
  // Counted before the tail is added, so that lines in gaps are told from lines beyond the chain.
  const std::size_t gaps = verdict.uncovered.size();
  if (beyond > 0) {
    const LineRange tail{recordLine + 1, recordLine + beyond};
    verdict.uncovered.push_back(tail);
    verdict.linesBeyond = beyond;
    verdict.reason =
        LinesText(tail.first, tail.last) + (beyond == 1 ? " is" : " are") + " not in the chain";
    verdict.reason += verdict.version == ChainVersion::Second
                          ? std::string(": the program makes a line's chain line before it "
                                        "writes the line, so ") +
                                (beyond == 1 ? "it was" : "they were") +
                                " added afterwards (by hand, or by a program that keeps no "
                                "chain), unless the chain could not be written"
                          : ": they were added by hand or by a program that keeps no chain, the "
                            "chain could not be written, or (the older form cannot tell) the "
                            "program stopped between writing a line and its hash";
  } else if (gaps > 0 && verdict.reason.empty()) {
    // Sums both ends of each range: a gap from 8 to 9 is 2 lines. This is reached only when
    // neither an unwritten line nor lines beyond the chain have given a reason.
    std::uint64_t lines = 0;
    for (const LineRange& range : verdict.uncovered) lines += range.last - range.first + 1;
    verdict.reason = std::to_string(lines) + (lines == 1 ? " record line lies" : " record lines lie") +
                     " in the chain's gaps: not chained when written";
  }
  if (!verdict.uncovered.empty()) verdict.status = ChainStatus::Unprotected;
  return verdict;
}

// Each call cuts one line off the front of the source's own view, so the bytes behind `text` must
// outlive the source. "a\nb" gives "a" ended and "b" not ended; "a\n" gives only "a".
LineSource LinesOf(std::string_view text) {
  return [text]() mutable -> std::optional<SourceLine> {
    if (text.empty()) return std::nullopt;
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      const SourceLine last{text, false};
      text = {};
      return last;
    }
    const SourceLine line{text.substr(0, lf), true};
    text.remove_prefix(lf + 1);
    return line;
  };
}

LineSource RecordLines(LineSource lines) {
  return [lines = std::move(lines)]() -> std::optional<SourceLine> {
    std::optional<SourceLine> line = lines();
    // Only an unended last line made of nothing but the mark is left out. The same text with an LF
    // is a record line and counts.
    if (line && !line->ended &&
        line->text.find_first_not_of(kEndOfFileMark) == std::string_view::npos) {
      return std::nullopt;
    }
    return line;
  };
}

LineSource RecordLinesOf(std::string_view text) { return RecordLines(LinesOf(text)); }

std::string_view ChainStatusName(ChainStatus status) {
  switch (status) {
    case ChainStatus::Intact:
      return "intact";
    case ChainStatus::Changed:
      return "changed";
    case ChainStatus::Unprotected:
      return "unprotected";
  }
  return {};
}

}  // namespace morvane
