// The chain's hash, its line format, and the check of a record against its chain: libsodium for
// SHA-256, and both files walked in step so that neither is held in memory.
#include "record/chain.h"

#include <sodium.h>

#include <cassert>
#include <charconv>
#include <limits>

#include "record/hex.h"
#include "record/trial_record.h"

namespace morvane {
namespace {

constexpr std::string_view kGapWord = "gap";
constexpr std::string_view kProtectedFromWord = "protected-from";

// A record line number as the chain writes it: decimal, no sign, no leading zero, not 0.
[[nodiscard]] std::optional<std::uint64_t> ParseLineNumber(std::string_view text) {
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
    words.push_back(text.substr(start, blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  for (const std::string_view word : words) {
    if (word.empty()) return {};
  }
  return words;
}

[[nodiscard]] std::string LineText(std::uint64_t line) { return std::to_string(line); }

// The library asks to be set up once before use; it may be called again at no cost.
void UseSodium() {
  [[maybe_unused]] static const int ready = sodium_init();
  assert(ready >= 0);
}

}  // namespace

ChainHash ChainStart() {
  UseSodium();
  ChainHash hash{};
  crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(kChainStartText.data()),
                     kChainStartText.size());
  return hash;
}

ChainHash ChainNext(const ChainHash& previous, std::string_view recordLine) {
  UseSodium();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, previous.data(), previous.size());
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(recordLine.data()),
                            recordLine.size());
  ChainHash hash{};
  crypto_hash_sha256_final(&state, hash.data());
  return hash;
}

std::string HashHex(const ChainHash& hash) { return LowerHex(hash); }

std::string_view ChainedText(std::string_view lineWithoutLf) {
  if (!lineWithoutLf.empty() && lineWithoutLf.back() == '\r') lineWithoutLf.remove_suffix(1);
  return lineWithoutLf;
}

std::string FormatChainLine(const ChainLine& line) {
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
  }
  return {};
}

ChainLineParse ParseChainLine(std::string_view text) {
  const std::vector<std::string_view> words = Words(text);
  if (words.empty()) return {std::nullopt, "not words parted by single blanks"};

  ChainLine line;
  if (words[0] == kGapWord) {
    if (words.size() != 3) return {std::nullopt, "a gap line names its first and last line"};
    const auto first = ParseLineNumber(words[1]);
    const auto last = ParseLineNumber(words[2]);
    if (!first || !last) return {std::nullopt, "a gap line's numbers are not line numbers"};
    if (*last < *first) return {std::nullopt, "a gap line ends before it starts"};
    line.kind = ChainLine::Kind::Gap;
    line.first = *first;
    line.last = *last;
    return {line, {}};
  }
  if (words[0] == kProtectedFromWord) {
    if (words.size() != 2) return {std::nullopt, "a protected-from line names one line"};
    const auto first = ParseLineNumber(words[1]);
    if (!first) return {std::nullopt, "a protected-from line's number is not a line number"};
    line.kind = ChainLine::Kind::ProtectedFrom;
    line.first = *first;
    return {line, {}};
  }
  if (words.size() != 2 && words.size() != 3) {
    return {std::nullopt, "a hash line is a line number, a hash and perhaps the record's length"};
  }
  const auto number = ParseLineNumber(words[0]);
  if (!number) return {std::nullopt, "a hash line does not start with a line number"};
  const auto hash = ParseHashHex(words[1]);
  if (!hash) return {std::nullopt, "a hash line's hash is not 64 lowercase hex digits"};
  if (words.size() == 3) {
    // A length is written as a line number is: it is never 0 after a line.
    line.recordLength = ParseLineNumber(words[2]);
    if (!line.recordLength) return {std::nullopt, "a hash line's record length is not a length"};
  }
  line.kind = ChainLine::Kind::Hash;
  line.first = *number;
  line.hash = *hash;
  return {line, {}};
}

ChainFollower::Step ChainFollower::Take(std::string_view text) {
  assert(problem_.empty() && "a broken chain takes no further lines");
  ++chainLines_;
  const std::string where = "chain line " + std::to_string(chainLines_);
  const ChainLineParse parsed = ParseChainLine(text);
  last_ = parsed.line;
  if (!parsed.line) {
    problem_ = where + " is not a chain line (" + std::string(parsed.reason) + ")";
    return Step::Broken;
  }
  const ChainLine& line = *parsed.line;
  if (line.kind == ChainLine::Kind::ProtectedFrom) {
    if (chainLines_ != 1) {
      problem_ = where + " says where protection began, which only the first line may";
      return Step::Broken;
    }
    tip_.protectedFrom = line.first;
    return Step::Followed;
  }
  if (line.first != tip_.nextLine) {
    problem_ = where + " is for record line " + std::to_string(line.first) + " where line " +
               std::to_string(tip_.nextLine) + " was due";
    return Step::Broken;
  }
  if (line.kind == ChainLine::Kind::Gap) {
    tip_.nextLine = line.last + 1;
    return Step::Followed;
  }
  // The head moves only once the record line is checked, which is the verifier's part.
  ++tip_.hashLines;
  tip_.nextLine = line.first + 1;
  return Step::Followed;
}

std::string ExtendChain(ChainTip& tip, std::uint64_t lineNumber, std::string_view text,
                        std::uint64_t recordLength) {
  if (lineNumber < tip.nextLine) return {};
  std::string lines;
  if (lineNumber > tip.nextLine) {
    lines = FormatChainLine({ChainLine::Kind::Gap, tip.nextLine, lineNumber - 1, {}, std::nullopt});
  }
  tip.head = ChainNext(tip.head, text);
  tip.nextLine = lineNumber + 1;
  ++tip.hashLines;
  ChainLine hash{ChainLine::Kind::Hash, lineNumber, 0, tip.head, std::nullopt};
  if (lineNumber >= kChainLengthsFrom) hash.recordLength = recordLength;
  lines += FormatChainLine(hash);
  return lines;
}

std::optional<ChainEnd> ReadChainEnd(std::string_view tail, TailStart start) {
  // The whole line ending at `end` (its LF at end - 1), or nothing when the tail may have cut it.
  struct TailLine {
    ChainLine line;
    std::size_t begin = 0;
    bool first = false;  // the chain file's first line
  };
  const auto lineBefore = [&](std::size_t end) -> std::optional<TailLine> {
    if (end == 0 || tail[end - 1] != '\n') return std::nullopt;
    const std::size_t lf = tail.substr(0, end - 1).rfind('\n');
    const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
    if (lf == std::string_view::npos && start == TailStart::InsideFile) return std::nullopt;
    const ChainLineParse parsed = ParseChainLine(tail.substr(begin, end - 1 - begin));
    if (!parsed.line) return std::nullopt;
    return TailLine{*parsed.line, begin, begin == 0 && start == TailStart::File};
  };
  const std::optional<TailLine> last = lineBefore(tail.size());
  if (!last || last->line.kind != ChainLine::Kind::Hash || !last->line.recordLength ||
      last->line.first == std::numeric_limits<std::uint64_t>::max()) {
    return std::nullopt;
  }
  ChainEnd end;
  end.tip.nextLine = last->line.first + 1;
  end.tip.head = last->line.hash;
  end.recordLength = *last->line.recordLength;

  // What stands before the hash line for record line `due`: the chain's start (nothing, or its
  // protected-from line), or a hash line for the line before.
  const auto hashBefore = [&](std::size_t begin, bool first,
                              std::uint64_t due) -> std::optional<ChainHash> {
    if (first) return due == 1 ? std::optional(ChainStart()) : std::nullopt;
    const std::optional<TailLine> line = lineBefore(begin);
    if (!line) return std::nullopt;
    switch (line->line.kind) {
      case ChainLine::Kind::Hash:
        if (line->line.first + 1 == due) return line->line.hash;
        return std::nullopt;
      case ChainLine::Kind::ProtectedFrom:
        if (line->first && due == 1) {
          end.tip.protectedFrom = line->line.first;
          return ChainStart();
        }
        return std::nullopt;
      case ChainLine::Kind::Gap:
        return std::nullopt;
    }
    return std::nullopt;
  };
  std::optional<ChainHash> before;
  const std::optional<TailLine> previous = last->first ? std::nullopt : lineBefore(last->begin);
  if (previous && previous->line.kind == ChainLine::Kind::Gap) {
    if (previous->line.last + 1 != last->line.first) return std::nullopt;
    before = hashBefore(previous->begin, previous->first, previous->line.first);
  } else {
    before = hashBefore(last->begin, last->first, last->line.first);
  }
  if (!before) return std::nullopt;
  end.before = *before;
  return end;
}

TailExtension ExtendChainFromTail(const ChainEnd& end, std::string_view window,
                                  std::uint64_t windowStart) {
  const std::uint64_t length = end.recordLength;
  if (length <= windowStart || length - windowStart > window.size()) return {};
  const auto lineEnd = static_cast<std::size_t>(length - windowStart) - 1;
  if (window[lineEnd] != '\n') return {};
  // The record line the chain hashed last, whole in the window.
  const std::size_t lf = window.substr(0, lineEnd).rfind('\n');
  if (lf == std::string_view::npos && windowStart != 0) return {};
  const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
  if (ChainNext(end.before, ChainedText(window.substr(begin, lineEnd - begin))) != end.tip.head) {
    return {};
  }

  std::uint64_t beyond = 0;
  std::string_view last;
  std::uint64_t through = lineEnd + 1;  // the window's bytes through the last line counted
  const LineSource lines = RecordLinesOf(window.substr(lineEnd + 1));
  while (const std::optional<SourceLine> line = lines()) {
    ++beyond;
    last = line->text;
    through += line->text.size() + (line->ended ? 1 : 0);
  }
  if (beyond == 0) return {TailExtension::Outcome::Covered, {}};
  ChainTip tip = end.tip;
  return {TailExtension::Outcome::Extended,
          ExtendChain(tip, tip.nextLine + beyond - 1, ChainedText(last), windowStart + through)};
}

ChainVerdict VerifyChain(const LineSource& record, const LineSource& chain) {
  ChainVerdict verdict;
  ChainFollower follower;
  ChainHash head = ChainStart();
  std::uint64_t recordLine = 0;  // record lines read so far

  const auto changed = [&](std::uint64_t line, std::string reason) {
    verdict.status = ChainStatus::Changed;
    verdict.firstChangedLine = line;
    verdict.reason = std::move(reason);
  };
  // Reads record lines up to `line`; false when the record ends first.
  std::string_view current;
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

  for (std::optional<SourceLine> line = chain(); line; line = chain()) {
    // A line without its LF can only be the last: a chain write the program did not finish.
    if (!line->ended) break;
    if (follower.Take(line->text) == ChainFollower::Step::Broken) {
      changed(follower.Tip().nextLine, follower.Problem());
      break;
    }
    const ChainLine& taken = *follower.Last();
    if (taken.kind == ChainLine::Kind::Gap) {
      if (!readThrough(taken.last)) {
        recordEnds(taken.last);
        break;
      }
      verdict.uncovered.push_back({taken.first, taken.last});
    } else if (taken.kind == ChainLine::Kind::Hash) {
      if (!readThrough(taken.first)) {
        recordEnds(taken.first);
        break;
      }
      const ChainHash expected = ChainNext(head, current);
      if (expected != taken.hash) {
        changed(taken.first, "record line " + std::to_string(taken.first) +
                                 " is not the line the chain holds for it");
        break;
      }
      head = expected;
      ++verdict.lines;
      verdict.head = head;
      verdict.headLine = taken.first;
    }
  }
  verdict.protectedFrom = follower.Tip().protectedFrom;
  if (verdict.status == ChainStatus::Changed) return verdict;

  // Record lines beyond the chain: one is the honest gap a stop between the two writes leaves.
  const std::uint64_t firstBeyond = follower.Tip().nextLine;
  assert(recordLine == firstBeyond - 1);
  std::uint64_t beyond = 0;
  while (record()) ++beyond;
  if (beyond == 0) return verdict;
  const LineRange tail{firstBeyond, firstBeyond + beyond - 1};
  verdict.uncovered.push_back(tail);
  if (beyond == 1) {
    verdict.reason = "record line " + std::to_string(tail.first) +
                     " is not in the chain yet: the program stopped between writing the line "
                     "and its hash";
  } else {
    verdict.status = ChainStatus::Unprotected;
    verdict.reason = "record lines " + std::to_string(tail.first) + " to " +
                     std::to_string(tail.last) + " are not in the chain";
  }
  return verdict;
}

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
