// The chain's sentences: one place for the words, so that the formats say the same.
#include "report/chain_words.h"

namespace morvane::report {
namespace {

// At most this many ranges of unchained lines are named; the rest are counted.
constexpr std::size_t kNamedRanges = 5;

std::string Count(std::uint64_t n) { return std::to_string(n); }

std::string LinesText(std::uint64_t first, std::uint64_t last) {
  return first == last ? "line " + Count(first) : "lines " + Count(first) + " to " + Count(last);
}

std::string RangeText(const LineRange& range) {
  return range.first == range.last ? Count(range.first)
                                   : Count(range.first) + " to " + Count(range.last);
}

// "Line 12 is" / "Lines 12 to 14 are": the subject of a sentence and its verb.
std::string LinesSubject(const LineRange& range) {
  return range.first == range.last ? "Line " + Count(range.first) + " is"
                                   : "Lines " + Count(range.first) + " to " + Count(range.last) +
                                         " are";
}

// The gaps in one sentence: "3 lines (4, 9 to 10) are", with the ranges past the first few
// counted.
std::string GapsSubject(const std::vector<LineRange>& gaps) {
  // Counts the lines of all the gaps, also those that are not named below. Both ends of a range
  // belong to it, hence the 1: 9 to 10 is 2 lines.
  std::uint64_t lines = 0;
  for (const LineRange& range : gaps) lines += range.last - range.first + 1;
  if (gaps.size() == 1) return LinesSubject(gaps.front());
  std::string named;
  for (std::size_t i = 0; i < gaps.size() && i < kNamedRanges; ++i) {
    named += (i == 0 ? "" : ", ") + RangeText(gaps[i]);
  }
  // With seven gaps, five are named and the text ends in "and 2 more stretches".
  if (gaps.size() > kNamedRanges) {
    named += ", and " + Count(gaps.size() - kNamedRanges) + " more stretches";
  }
  // Gaps 4 to 4 and 9 to 10 give "3 lines in 2 stretches (4, 9 to 10) are". An empty list would
  // give a sentence about 0 lines, so the caller checks for that first.
  return Count(lines) + " lines in " + Count(gaps.size()) + " stretches (" + named + ") are";
}

}  // namespace

// The words for the newer form rest on two facts about writing: a chain line is hashed with all it
// says, and it is made before its record line. If either changes, this text and the one on lines
// beyond the chain in ChainNotes must change too.
std::string ChainProves(ChainVersion version) {
  if (version == ChainVersion::First) {
    return "A chain in the older form (version 1) hashes each line's text alone. It shows that "
           "the lines its hash lines cover still read as they did, but not their numbers or its "
           "gap lines: lines can be put in under forged gap lines without changing its head, "
           "and a stop between a line and its hash cannot be told from a line added by hand.";
  }
  return "A chain proves that the lines it covers are the lines the program wrote, in that "
         "order and under those numbers, and that its own gap and adoption lines are the "
         "program's: every one of its lines is hashed with all it says into the head. The "
         "program makes each line's chain line before writing the line, so a line added to the "
         "record afterwards shows as not in the chain.";
}

// Takes no version because these limits hold for both forms: the chain has no secret, so whoever
// can write the files can compute a matching one.
std::string ChainDoesNotProve() {
  return "A chain proves nothing against a person who rewrites it: it is kept on the same disk "
         "by the same program, with no secret, so anyone can delete a record and its chain and "
         "start again, cut both at the same line, or compute a whole new chain over an edited "
         "record, and such a chain reads intact here. Nothing in the two files tells it apart "
         "from the program's own. Only a head held elsewhere at the time (written down, sent to "
         "someone, or kept in a study's log) pins a record: a later chain that does not pass "
         "through that head at that line shows the change. Nor does a chain show who sat at "
         "the keyboard, or that the test was run as it should be.";
}

// Builds the notes in a fixed order: the chain's state and head, its form, lines older than the
// chain, a line that was chained but not written, gaps, and lines past the chain's end. A missing
// or unreadable chain gives one note and nothing else.
std::vector<std::string> ChainNotes(const std::string& file,
                                    const std::optional<ChainVerdict>& verdict,
                                    const std::optional<std::string>& unreadable) {
  // Asked before the verdict, which is empty in this case too; the other way round, a chain that
  // cannot be read would be reported as no chain at all.
  if (unreadable) {
    return {file + "'s chain file cannot be read (" + *unreadable + "), so nothing shows whether "
                   "its lines were changed after they were written. Its figures are reported "
                   "all the same."};
  }
  if (!verdict) {
    return {file + " has no chain file, so nothing shows whether its lines were changed after "
                   "they were written."};
  }
  const ChainVerdict& chain = *verdict;
  std::vector<std::string> notes;
  // Both strings stay empty without a head, and the branches below that use them test for the head
  // first.
  const std::string head = chain.head ? HashHex(*chain.head) : std::string();
  const std::string through = chain.head ? "through line " + Count(chain.headLine) : "";
  switch (chain.status) {
    case ChainStatus::Changed:
      // The first changed line is dereferenced without a test, so a verdict with status Changed
      // has to carry it.
      notes.push_back(file + " was CHANGED after it was written: " + chain.reason +
                      ". The first line that no longer matches is line " +
                      Count(*chain.firstChangedLine) + ".");
      if (chain.head) {
        notes.push_back("The lines before it still match their chain; its head " + through +
                        " is " + head + ".");
      }
      break;
    case ChainStatus::Unprotected:
    case ChainStatus::Intact:
      // Intact and Unprotected share this sentence, and only Intact adds the words "is intact".
      // The lines that are not covered are told in the later notes.
      if (chain.head) {
        notes.push_back(
            file + (chain.status == ChainStatus::Intact ? " is intact: " : ": ") +
            "every line its chain covers is as the chain holds it. The head " + through + " is " +
            head + ". A chain computed anew over an edited record would read the same, so this "
            "means something only beside a head held elsewhere: hand this one on now, and any "
            "later change to those lines will show against it.");
      } else {
        notes.push_back(file + "'s chain covers no line yet.");
      }
      break;
  }
  if (chain.firstFormThrough > 0) {
    notes.push_back(
        "Its chain is in the older form (version 1) through line " + Count(chain.firstFormThrough) +
        (chain.version == ChainVersion::Second ? ", and in the second form after it" : "") +
        ". " + ChainProves(ChainVersion::First));
  }
  if (chain.protectedFrom > 1) {
    notes.push_back(LinesText(1, chain.protectedFrom - 1) + " of " + file +
                    " were there before its chain began: they are covered from then on, "
                    "not as they were written.");
  }
  if (chain.unwrittenLine) {
    notes.push_back("The chain's last line was made for line " + Count(*chain.unwrittenLine) +
                    ", which " + file + " does not hold: the program stopped after making it and "
                    "before writing the line (a kill or a power cut), so that trial was not "
                    "kept. A record cut at its end together with its chain looks the same.");
  }
  // A copy, because the last range may be taken off it and the verdict is const.
  std::vector<LineRange> gaps = chain.uncovered;
  std::optional<LineRange> beyond;
  // When there are lines beyond the chain, they are the last uncovered range, so the ranges must
  // be in line order. With 4 to 4 and 11 to 12 uncovered and lines beyond, 4 stays a gap and 11 to
  // 12 gets its own note, as it may have another cause.
  if (chain.linesBeyond > 0 && !gaps.empty()) {
    beyond = gaps.back();
    gaps.pop_back();
  }
  if (!gaps.empty()) {
    notes.push_back(GapsSubject(gaps) + " not chained: the chain could not be written when they "
                    "were (a full disk, say), or a later trial found them unchained (added by "
                    "hand, or by a program that keeps no chain). A change to them would not "
                    "show.");
  }
  // For a changed record this note is left out, and since the range was already taken from the
  // gaps, it is not named there either.
  if (beyond && chain.status != ChainStatus::Changed) {
    const bool one = beyond->first == beyond->last;
    const std::string they = one ? "it" : "they";
    notes.push_back(
        LinesSubject(*beyond) + " NOT in the chain. " +
        (chain.version == ChainVersion::Second
             ? "The program makes each line's chain line before it writes the line, so " + they +
                   (one ? " was" : " were") +
                   " added afterwards, by hand or by a program that keeps no chain, unless the "
                   "chain could not be written then."
             : (one ? std::string("It") : std::string("They")) +
                   " may have been added by hand or by a program that keeps no chain, or the "
                   "chain could not be written; the older form of chain cannot tell a stop "
                   "between a line and its hash from either.") +
        " A change to " + (one ? "it" : "them") + " would not show.");
  }
  return notes;
}

}  // namespace morvane::report
