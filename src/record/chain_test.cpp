// The chain's hashes against sha256sum and Python's hashlib, its line format in both forms, the
// append's lines, and the check of changed records and of every way of fooling the chain.
#include "record/chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morvane {
namespace {

// Two record lines and the chain's hashes over them. The first form, from sha256sum:
//   printf 'MORVANE record chain, version 1' | sha256sum
//   { printf '\xNN...' (the previous hash); printf '%s' LINE; } | sha256sum
// The second form, from Python's hashlib.sha256 over the same bytes and the line's words:
//   v = sha256(start + b"version 2"), h1 = sha256(v + b"1 45\n" + LINE1),
//   gap = sha256(h1 + b"gap 2 2"), h3 = sha256(gap + b"3 135\n" + LINE2),
//   unwritten = sha256(h1 + b"unwritten 1").
constexpr std::string_view kLine1 = "33H24135211C1993- 7- 414: 5: 9    3NONAME  ";
constexpr std::string_view kLine2 = "15M12345441P2026-12-2023:59:59    0NONAME  ";
constexpr std::string_view kStartHex =
    "35d14e8f30ba16877b0eaabc88f55024d65baca9fc9c3842a2e3df08b1b1fe52";
constexpr std::string_view kHash1Hex =
    "df478e353a1ce42945b6fb3f95fbf087ef521bab42319a544720ae77e99ca292";
constexpr std::string_view kHash2Hex =
    "4721b975a63c76df54c318677e414fd9187a622d77c653ac341112d9fff813ba";
constexpr std::string_view kSecondStartHex =
    "83495ddd26830efcdcb1fbebe4c0b4a03717215246af8a76bb4c6a01aa3fe447";
constexpr std::string_view kSecond1Hex =
    "0e11f2271ccef5a11b1d7d0c5a34cb6ae77452f1e60934ab86096299a8b9bd9b";
constexpr std::string_view kSecondGapHex =
    "9a43c842d9be95dc3d05457d1b142ef2fec7f7ee6281efb7e4ab8e653bce626b";
constexpr std::string_view kSecond3Hex =
    "c2dac0e972522fd3f32c7f68b5bdc84d03ae6f979a8fd9f00939d161ae2419ce";
constexpr std::string_view kSecondUnwrittenHex =
    "ff45c1d02a93d71cb2db0aa4ac76af78a7375894338ec57175a63c8fb16fd8df";
// A record line's bytes with its CR LF.
constexpr std::uint64_t kLineBytes = 45;

// The next record line for a record of `lines` lines, each 45 bytes.
NextRecordLine Next(std::string_view text, std::uint64_t lines) {
  return {text, lines * kLineBytes, (lines + 1) * kLineBytes};
}

// Record lines made distinct, and the chain the program writes over them trial by trial.
struct Fixture {
  std::vector<std::string> lines;
  std::string chain;
  ChainTip tip;

  explicit Fixture(int count) {
    for (int i = 0; i < count; ++i) {
      std::string line(kLine1);
      line[0] = static_cast<char>('1' + i % 5);
      line[33] = static_cast<char>('0' + i / 10 % 10);
      line[34] = static_cast<char>('0' + i % 10);
      lines.push_back(line);
      chain += ExtendChain(tip, lines.size() - 1, Next(lines.back(), lines.size() - 1)).value();
    }
  }
  [[nodiscard]] std::string Record() const { return Join(lines); }
  static std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }
};

ChainVerdict Verify(const std::string& record, const std::string& chain) {
  return VerifyChain(RecordLinesOf(record), LinesOf(chain));
}

// The chain in the first form over the same lines, as an older program wrote it.
std::string FirstFormChain(const std::vector<std::string>& lines) {
  std::string chain;
  ChainHash head = ChainStart();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    head = ChainNext(head, lines[i]);
    chain += FormatChainLine({ChainLine::Kind::Hash, ChainVersion::First, i + 1, 0, head, {}});
  }
  return chain;
}

// A chain's lines, without their LFs.
std::vector<std::string> LinesOfChain(const std::string& chain) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < chain.size();) {
    const std::size_t lf = chain.find('\n', begin);
    lines.push_back(chain.substr(begin, lf - begin));
    begin = lf + 1;
  }
  return lines;
}

// The chain's line that starts with `start`, removed or replaced.
std::string ReplaceLine(std::string chain, const std::string& start, const std::string& by) {
  const std::size_t at = chain.find("\n" + start) + 1;
  return chain.replace(at, chain.find('\n', at) + 1 - at, by);
}

TEST(ChainHash, MatchesSha256sumAndHashlibOverTheBytes) {
  EXPECT_EQ(HashHex(ChainStart()), kStartHex);
  const ChainHash first = ChainNext(ChainStart(), kLine1);
  EXPECT_EQ(HashHex(first), kHash1Hex);
  EXPECT_EQ(HashHex(ChainNext(first, kLine2)), kHash2Hex);

  ChainTip tip;
  const std::string one = ExtendChain(tip, 0, Next(kLine1, 0)).value();
  EXPECT_EQ(one, "version 2\n1 45 " + std::string(kSecond1Hex) + "\n");
  // Line 2 was written but never chained: the next line's entry says so first.
  EXPECT_EQ(ExtendChain(tip, 2, Next(kLine2, 2)).value(),
            "gap 2 2 " + std::string(kSecondGapHex) + "\n3 135 " + std::string(kSecond3Hex) + "\n");
  EXPECT_EQ(tip.nextLine, 4u);
  EXPECT_EQ(tip.hashLines, 2u);
  EXPECT_EQ(HashHex(SecondFormHash(ChainStart(), {ChainLine::Kind::Version, ChainVersion::Second,
                                                  0, 0, {}, {}}, {})),
            kSecondStartHex);
}

TEST(ChainHash, ChainedTextDropsOnlyTheLineEnd) {
  EXPECT_EQ(ChainedText("abc\r"), "abc");
  EXPECT_EQ(ChainedText("abc"), "abc");
  EXPECT_EQ(ChainedText("a\rb\r"), "a\rb");
  EXPECT_EQ(ChainedText("abc\r\r"), "abc\r");
  EXPECT_EQ(ChainedText(""), "");
}

TEST(ChainLineFormat, WrittenLinesReadBack) {
  const ChainHash hash = ChainNext(ChainStart(), kLine1);
  const std::string hex(kHash1Hex);
  using K = ChainLine::Kind;
  constexpr ChainVersion first = ChainVersion::First, second = ChainVersion::Second;
  const struct {
    ChainLine line;
    std::string text;
  } cases[] = {
      {{K::Hash, first, 25, 0, hash, std::nullopt}, "25 " + hex},
      {{K::Hash, first, 100, 0, hash, 4500}, "100 " + hex + " 4500"},
      {{K::Gap, first, 7, 9, {}, {}}, "gap 7 9"},
      {{K::ProtectedFrom, first, 18446744073709551615u, 0, {}, {}},
       "protected-from 18446744073709551615"},
      {{K::Version, second, 0, 0, {}, {}}, "version 2"},
      {{K::Hash, second, 3, 0, hash, 135}, "3 135 " + hex},
      {{K::Gap, second, 3, 3, hash, {}}, "gap 3 3 " + hex},
      {{K::ProtectedFrom, second, 11, 0, hash, {}}, "protected-from 11 " + hex},
      {{K::Unwritten, second, 4, 0, hash, {}}, "unwritten 4 " + hex},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatChainLine(c.line), c.text + "\n");
    const ChainLineParse parsed = ParseChainLine(c.text);
    ASSERT_TRUE(parsed.line) << c.text;
    EXPECT_EQ(parsed.line->kind, c.line.kind) << c.text;
    EXPECT_EQ(parsed.line->version, c.line.version) << c.text;
    EXPECT_EQ(parsed.line->first, c.line.first) << c.text;
    EXPECT_EQ(parsed.line->last, c.line.last) << c.text;
    EXPECT_EQ(parsed.line->hash, c.line.hash) << c.text;
    EXPECT_EQ(parsed.line->recordLength, c.line.recordLength) << c.text;
  }
}

TEST(ChainLineFormat, RefusesWhatTheWriterNeverWrites) {
  const std::string hex(kHash1Hex);
  std::string upper = hex;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::vector<std::string> refused = {
      "", " ", "25", "25 " + hex.substr(1), "25 " + hex + "0", "25 " + upper, "25  " + hex,
      " 25 " + hex, "25 " + hex + " ", "025 " + hex, "0 " + hex, "+25 " + hex, "-25 " + hex,
      "25 " + hex.substr(0, 63) + "g", "25 " + hex + "\r", "18446744073709551616 " + hex,
      "gap 5", "gap 5 4", "gap 0 4", "gap 5 6 7", "gap  5 6", "gap 5 x", "protected-from",
      "protected-from 0", "protected-from 3 4", "Gap 5 6", "25 " + hex + " 0",
      "25 " + hex + " 045", "25 " + hex + " +45", "25 " + hex + " 4x", "25 " + hex + "  45",
      "25 " + hex + " 45 ", "25 " + hex + " 45 90", "25 " + hex + " 18446744073709551616",
      // The second form.
      "version", "version 1", "version 2 " + hex, "Version 2", "25 0 " + hex, "25 045 " + hex,
      "25 45 " + upper, "25 45 " + hex + " 90", "gap 5 4 " + hex, "gap 5 6 " + upper,
      "unwritten 4", "unwritten 0 " + hex, "unwritten 4 5 " + hex, "protected-from 3 " + upper,
  };
  for (const std::string& text : refused) {
    const ChainLineParse parsed = ParseChainLine(text);
    EXPECT_FALSE(parsed.line) << '"' << text << '"';
    EXPECT_FALSE(parsed.reason.empty()) << '"' << text << '"';
  }
}

TEST(ChainExtension, EachCaseTheAppendMeets) {
  const Fixture fixture(5);
  ChainFollower follower;
  for (const std::string& line : LinesOfChain(fixture.chain)) {
    ASSERT_EQ(follower.Take(line), ChainFollower::Step::Followed);
  }
  const ChainTip& tip = follower.Tip();
  EXPECT_TRUE(tip.endsInHashLine);
  EXPECT_EQ(tip.head, fixture.tip.head);

  const struct {
    const char* name;
    std::uint64_t recordLines;
    std::vector<std::string> starts;  // the lines' first words; empty when left alone
  } cases[] = {
      {"in step", 5, {"6"}},
      {"two lines added after the chain", 7, {"gap 6 7", "8"}},
      {"the last line never written", 4, {"unwritten 5", "5"}},
      {"the record shorter still", 3, {}},
  };
  for (const auto& c : cases) {
    ChainTip at = tip;
    const std::optional<std::string> lines = ExtendChain(at, c.recordLines, Next(kLine2, c.recordLines));
    ASSERT_EQ(lines.has_value(), !c.starts.empty()) << c.name;
    if (!lines) continue;
    const std::vector<std::string> made = LinesOfChain(*lines);
    ASSERT_EQ(made.size(), c.starts.size()) << c.name;
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i].substr(0, c.starts[i].size() + 1), c.starts[i] + " ") << c.name;
    }
    // Each line made checks against the record it was made for.
    std::vector<std::string> record = fixture.lines;
    record.resize(c.recordLines, std::string(kLine1));
    record.push_back(std::string(kLine2));
    const ChainVerdict verdict = Verify(Fixture::Join(record), fixture.chain + *lines);
    EXPECT_NE(verdict.status, ChainStatus::Changed) << c.name << ": " << verdict.reason;
    EXPECT_EQ(verdict.headLine, c.recordLines + 1) << c.name;
  }

  // A chain in the first form goes over to the second.
  ChainFollower older;
  const std::string first = FirstFormChain(fixture.lines);
  for (const std::string& line : LinesOfChain(first)) {
    ASSERT_EQ(older.Take(line), ChainFollower::Step::Followed);
  }
  ChainTip olderTip = older.Tip();
  const std::string lines = ExtendChain(olderTip, 5, Next(kLine2, 5)).value();
  EXPECT_EQ(lines.substr(0, 12), "version 2\n6 ");
  std::vector<std::string> record = fixture.lines;
  record.push_back(std::string(kLine2));
  const ChainVerdict verdict = Verify(Fixture::Join(record), first + lines);
  EXPECT_EQ(verdict.status, ChainStatus::Intact) << verdict.reason;
  EXPECT_EQ(verdict.version, ChainVersion::Second);
  EXPECT_EQ(verdict.firstFormThrough, 5u);
  EXPECT_EQ(verdict.headLine, 6u);
}

TEST(ChainExtension, ABegunChainCoversTheLinesAlreadyThere) {
  const Fixture fixture(4);
  ChainTip tip;
  std::string chain = BeginChain(tip, 4);
  for (std::uint64_t n = 1; n <= 4; ++n) {
    chain += AdoptRecordLine(tip, n * kLineBytes, fixture.lines[n - 1]);
  }
  chain += ExtendChain(tip, 4, Next(kLine2, 4)).value();
  std::vector<std::string> record = fixture.lines;
  record.push_back(std::string(kLine2));
  const ChainVerdict verdict = Verify(Fixture::Join(record), chain);
  EXPECT_EQ(verdict.status, ChainStatus::Intact) << verdict.reason;
  EXPECT_EQ(verdict.protectedFrom, 5u);
  EXPECT_EQ(verdict.lines, 5u);
  // The adoption line is hashed: moving where protection began breaks the chain.
  const std::string moved = ReplaceLine(chain, "protected-from 5 ", "protected-from 2 " +
                                        chain.substr(chain.find("protected-from 5 ") + 17, 64) + "\n");
  EXPECT_EQ(Verify(Fixture::Join(record), moved).status, ChainStatus::Changed);
}

TEST(ChainEnd, ReadFromTheChainsLastLinesAndBorneOutByTheRecord) {
  const Fixture fixture(130);
  const std::string record = fixture.Record();
  const std::string tail = fixture.chain.substr(fixture.chain.size() - 300);
  const std::string_view lines = std::string_view(tail).substr(tail.find('\n') + 1);
  const std::optional<ChainEnd> end = ReadChainEnd(lines, TailStart::InsideFile);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->tip.nextLine, 131u);
  EXPECT_EQ(end->recordLength, 130 * kLineBytes);
  EXPECT_EQ(end->tip.head, fixture.tip.head);

  // In step: the next line; with two lines beyond: the gap first. Only the window is read, from
  // the LF before the line the chain hashed last.
  const std::uint64_t windowStart = 129 * kLineBytes - 1;
  const std::optional<std::string> next =
      ExtendChainFromTail(*end, std::string_view(record).substr(windowStart), windowStart,
                          Next(kLine2, 130));
  ChainTip tip = fixture.tip;
  EXPECT_EQ(next, ExtendChain(tip, 130, Next(kLine2, 130)));
  const std::string grown = record + std::string(kLine1) + "\r\n" + std::string(kLine1) + "\r\n";
  const std::optional<std::string> gapped =
      ExtendChainFromTail(*end, std::string_view(grown).substr(windowStart), windowStart,
                          Next(kLine2, 132));
  ASSERT_TRUE(gapped);
  EXPECT_EQ(gapped->substr(0, 12), "gap 131 132 ");

  // The record's end does not bear the chain out: the whole must be read.
  std::vector<std::string> edited = fixture.lines;
  edited.back()[2] = 'X';
  const std::string editedRecord = Fixture::Join(edited);
  const std::string cut = Fixture::Join({fixture.lines.begin(), fixture.lines.end() - 1});
  for (const std::string* other : {&editedRecord, &cut}) {
    EXPECT_FALSE(ExtendChainFromTail(*end, std::string_view(*other).substr(windowStart - 45),
                                     windowStart - 45, Next(kLine2, 130)));
  }
  // Nor does a window that does not show where that line begins.
  EXPECT_FALSE(ExtendChainFromTail(*end, std::string_view(record).substr(windowStart + 1),
                                   windowStart + 1, Next(kLine2, 130)));
  // Nothing to read from a chain whose last lines do not lead to each other, or an older one.
  EXPECT_FALSE(ReadChainEnd(FirstFormChain(fixture.lines), TailStart::File));
  EXPECT_FALSE(ReadChainEnd(ReplaceLine(std::string(lines), "129 ", ""), TailStart::InsideFile));
  EXPECT_FALSE(ReadChainEnd(std::string(lines) + "gap 131 131 " + std::string(kHash1Hex) + "\n",
                            TailStart::InsideFile));
  EXPECT_FALSE(ReadChainEnd(std::string(lines).substr(0, lines.size() - 1), TailStart::InsideFile));
}

TEST(ChainCheck, AnUntouchedRecordIsIntactThroughItsHead) {
  const Fixture fixture(12);
  const ChainVerdict verdict = Verify(fixture.Record(), fixture.chain);
  EXPECT_EQ(verdict.status, ChainStatus::Intact);
  EXPECT_EQ(verdict.version, ChainVersion::Second);
  EXPECT_EQ(verdict.lines, 12u);
  EXPECT_EQ(verdict.protectedFrom, 1u);
  EXPECT_FALSE(verdict.firstChangedLine);
  EXPECT_TRUE(verdict.uncovered.empty());
  EXPECT_EQ(verdict.headLine, 12u);
  ASSERT_TRUE(verdict.head);
  EXPECT_EQ(fixture.chain.substr(fixture.chain.size() - 65, 64), HashHex(*verdict.head));
  EXPECT_EQ(verdict.reason, "");

  const ChainVerdict empty = Verify("", "");
  EXPECT_EQ(empty.status, ChainStatus::Intact);
  EXPECT_FALSE(empty.head);
}

TEST(ChainCheck, EveryKindOfChangeIsFoundAtItsLine) {
  const struct {
    const char* name;
    std::vector<std::string> (*change)(std::vector<std::string>);
    std::uint64_t firstChangedLine;
  } changes[] = {
      {"edit column 3 of line 5",
       [](std::vector<std::string> l) { l[4][2] = l[4][2] == 'H' ? 'M' : 'H'; return l; }, 5},
      {"edit the last column of the last line",
       [](std::vector<std::string> l) { l[11][42] = 'X'; return l; }, 12},
      {"delete line 4",
       [](std::vector<std::string> l) { l.erase(l.begin() + 3); return l; }, 4},
      {"delete the first line",
       [](std::vector<std::string> l) { l.erase(l.begin()); return l; }, 1},
      {"insert a copy of line 2 before line 7",
       [](std::vector<std::string> l) { l.insert(l.begin() + 6, l[1]); return l; }, 7},
      {"swap lines 8 and 9",
       [](std::vector<std::string> l) { std::swap(l[7], l[8]); return l; }, 8},
      {"cut the last three lines",
       [](std::vector<std::string> l) { l.resize(9); return l; }, 10},
      {"empty the record",
       [](std::vector<std::string> l) { l.clear(); return l; }, 1},
      {"an end-of-file mark in line 6",
       [](std::vector<std::string> l) { l[5][10] = 26; return l; }, 6},
      {"a blank appended to line 3",
       [](std::vector<std::string> l) { l[2] += ' '; return l; }, 3},
      {"the last line cut short, as a power cut in its write could leave it",
       [](std::vector<std::string> l) { l[11].resize(20); return l; }, 12},
  };
  const Fixture fixture(12);
  for (const auto& change : changes) {
    std::string record = Fixture::Join(change.change(fixture.lines));
    if (std::string_view(change.name).find("cut short") != std::string_view::npos) {
      record.resize(record.size() - 2);
    }
    const ChainVerdict verdict = Verify(record, fixture.chain);
    EXPECT_EQ(verdict.status, ChainStatus::Changed) << change.name;
    EXPECT_EQ(verdict.firstChangedLine, change.firstChangedLine) << change.name;
    EXPECT_FALSE(verdict.reason.empty()) << change.name;
  }
}

TEST(ChainCheck, ChangesToTheChainItselfAreFound) {
  const Fixture fixture(12);
  const std::string& chain = fixture.chain;
  const auto lineOf = [&](const std::string& start) {
    const std::size_t at = chain.find("\n" + start) + 1;
    return chain.substr(at, chain.find('\n', at) - at);
  };
  std::string digit = chain;
  const std::size_t at = digit.find("\n3 ") + 10;
  digit[at] = digit[at] == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string chain;
    std::uint64_t firstChangedLine;
  } changes[] = {
      {"a digit of line 3's hash", digit, 3},
      {"line 4's line removed", ReplaceLine(chain, "4 ", ""), 4},
      {"line 2's line made a gap", ReplaceLine(chain, "2 ", "gap 2 2 " + lineOf("2 ").substr(5) + "\n"), 2},
      {"line 2's line made a gap in the first form", ReplaceLine(chain, "2 ", "gap 2 2\n"), 2},
      {"a length changed", ReplaceLine(chain, "5 225 ", "5 226 " + lineOf("5 ").substr(6) + "\n"), 5},
      {"a line number changed", ReplaceLine(chain, "7 315 ", "8 315 " + lineOf("7 ").substr(6) + "\n"), 7},
      {"a protected-from line after the start",
       ReplaceLine(chain, "5 ", "protected-from 5 " + lineOf("5 ").substr(6) + "\n" + lineOf("5 ") + "\n"), 5},
      {"an unwritten line after a line that was written",
       ReplaceLine(chain, "6 ", lineOf("6 ") + "\nunwritten 6 " + lineOf("6 ").substr(6) + "\n"), 7},
      {"a second version line", ReplaceLine(chain, "6 ", "version 2\n" + lineOf("6 ") + "\n"), 6},
      {"a first-form line after the version line",
       ReplaceLine(chain, "6 ", "6 " + lineOf("6 ").substr(6) + "\n"), 6},
      {"the version line removed", chain.substr(10), 1},
      {"a blank line", ReplaceLine(chain, "6 ", "\n" + lineOf("6 ") + "\n"), 6},
      {"CR LF line ends", ReplaceLine(chain, "1 ", lineOf("1 ") + "\r\n"), 1},
  };
  for (const auto& change : changes) {
    const ChainVerdict verdict = Verify(fixture.Record(), change.chain);
    EXPECT_EQ(verdict.status, ChainStatus::Changed) << change.name;
    EXPECT_EQ(verdict.firstChangedLine, change.firstChangedLine) << change.name << ": " << verdict.reason;
  }
}

// Every way of fooling the chain with its own lines, each on a 25-line record the program wrote.
TEST(ChainCheck, ItsOwnLinesCannotFoolIt) {
  const Fixture fixture(25);
  const std::string record = fixture.Record();
  std::string hit(kLine1);
  hit[2] = 'H';

  // Eight hits put in after line 10, the chain given gap lines for them and renumbered after.
  std::vector<std::string> inserted = fixture.lines;
  inserted.insert(inserted.begin() + 10, 8, hit);
  // Each hash line past line 10 renumbered (its length moved too), and a gap line after line 10.
  const auto forged = [&](const std::string& chain, ChainVersion form) {
    std::string made;
    for (const std::string& text : LinesOfChain(chain)) {
      ChainLine line = ParseChainLine(text).line.value();
      if (line.kind == ChainLine::Kind::Hash && line.first > 10) {
        line.first += 8;
        if (line.recordLength) *line.recordLength += 8 * kLineBytes;
      }
      made += FormatChainLine(line);
      if (line.kind == ChainLine::Kind::Hash && line.first == 10) {
        made += FormatChainLine({ChainLine::Kind::Gap, form, 11, 18, ChainStart(), {}});
      }
    }
    return made;
  };
  std::vector<std::string> edited = fixture.lines;
  edited[6][2] = edited[6][2] == 'H' ? 'M' : 'H';
  std::vector<std::string> lastEdited = fixture.lines;
  lastEdited[24][2] = lastEdited[24][2] == 'H' ? 'M' : 'H';
  const std::string lastDropped = fixture.chain.substr(0, fixture.chain.rfind('\n', fixture.chain.size() - 2) + 1);
  // The same attacks on a chain an older program wrote.
  const std::string older = FirstFormChain(fixture.lines);
  // A whole chain computed anew over the edited record: the program's own lines, recomputed.
  Fixture recomputed(0);
  for (const std::string& line : edited) {
    recomputed.chain += ExtendChain(recomputed.tip, recomputed.lines.size(), Next(line, recomputed.lines.size())).value();
    recomputed.lines.push_back(line);
  }

  const struct {
    const char* name;
    std::string record, chain;
    ChainStatus status;
  } attacks[] = {
      {"inserted lines under forged gap lines", Fixture::Join(inserted), forged(fixture.chain, ChainVersion::First), ChainStatus::Changed},
      {"inserted lines under gap lines with a made-up hash", Fixture::Join(inserted), forged(fixture.chain, ChainVersion::Second), ChainStatus::Changed},
      {"a chain of gaps only over an edited record", Fixture::Join(edited), "gap 1 25\n", ChainStatus::Unprotected},
      {"a chain of gaps only in the second form", Fixture::Join(edited),
       "version 2\n" + FormatChainLine({ChainLine::Kind::Gap, ChainVersion::Second, 1, 25, ChainStart(), {}}), ChainStatus::Changed},
      {"one line appended by hand", record + hit + "\r\n", fixture.chain, ChainStatus::Unprotected},
      {"the last line edited, its chain line dropped", Fixture::Join(lastEdited), lastDropped, ChainStatus::Unprotected},
      {"an older chain: one line appended by hand", record + hit + "\r\n", older, ChainStatus::Unprotected},
      {"an older chain: inserted lines under forged gap lines", Fixture::Join(inserted), forged(older, ChainVersion::First), ChainStatus::Unprotected},
      {"the whole chain computed anew", Fixture::Join(edited), recomputed.chain, ChainStatus::Intact},
  };
  for (const auto& attack : attacks) {
    const ChainVerdict verdict = Verify(attack.record, attack.chain);
    EXPECT_EQ(verdict.status, attack.status) << attack.name << ": " << verdict.reason;
  }
  // A forged gap changes every later head: the chain with a gap cannot keep its head.
  EXPECT_EQ(Verify(Fixture::Join(inserted), forged(fixture.chain, ChainVersion::Second)).headLine, 10u);
}

TEST(ChainCheck, AStopBetweenTheTwoWritesLeavesTheChainOneLineAhead) {
  Fixture fixture(12);
  const std::string chained = fixture.chain;
  ChainTip tip = fixture.tip;
  const std::string thirteenth = ExtendChain(tip, 12, Next(kLine2, 12)).value();

  // The chain line is on disk, the record line is not.
  ChainVerdict verdict = Verify(fixture.Record(), chained + thirteenth);
  EXPECT_EQ(verdict.status, ChainStatus::Intact);
  EXPECT_EQ(verdict.unwrittenLine, 13u);
  EXPECT_EQ(verdict.headLine, 12u);
  EXPECT_TRUE(verdict.uncovered.empty());
  EXPECT_NE(verdict.reason, "");

  // The chain line cut short in its write is no line.
  for (std::size_t cut = 1; cut < thirteenth.size(); ++cut) {
    verdict = Verify(fixture.Record(), chained + thirteenth.substr(0, cut));
    EXPECT_EQ(verdict.status, ChainStatus::Intact) << cut;
    EXPECT_FALSE(verdict.unwrittenLine) << cut;
    EXPECT_EQ(verdict.headLine, 12u) << cut;
  }

  // The next trial withdraws the line and makes its own for line 13.
  const std::string next = ExtendChain(tip, 12, Next(kLine1, 12)).value();
  EXPECT_EQ(next.substr(0, 13), "unwritten 13 ");
  fixture.lines.push_back(std::string(kLine1));
  verdict = Verify(fixture.Record(), chained + thirteenth + next);
  EXPECT_EQ(verdict.status, ChainStatus::Intact) << verdict.reason;
  EXPECT_EQ(verdict.headLine, 13u);
  EXPECT_EQ(verdict.lines, 13u);
  // The withdrawn line's text would not do.
  fixture.lines.back() = std::string(kLine2);
  EXPECT_EQ(Verify(fixture.Record(), chained + thirteenth + next).status, ChainStatus::Changed);
}

TEST(ChainCheck, GapsAndAdoptedLinesAreNamed) {
  const Fixture fixture(12);
  // Lines 1 to 4 were there before the chain; lines 7 and 8 were never chained.
  ChainTip tip;
  std::string chain = BeginChain(tip, 4);
  for (std::uint64_t n = 1; n <= 4; ++n) {
    chain += AdoptRecordLine(tip, n * kLineBytes, fixture.lines[n - 1]);
  }
  for (std::uint64_t n : {5, 6, 9, 10, 11, 12}) {
    chain += ExtendChain(tip, n - 1, Next(fixture.lines[n - 1], n - 1)).value();
  }
  ASSERT_NE(chain.find("gap 7 8 "), std::string::npos);

  ChainVerdict verdict = Verify(fixture.Record(), chain);
  EXPECT_EQ(verdict.status, ChainStatus::Unprotected);
  EXPECT_EQ(verdict.protectedFrom, 5u);
  EXPECT_EQ(verdict.lines, 10u);
  ASSERT_EQ(verdict.uncovered.size(), 1u);
  EXPECT_EQ(verdict.uncovered[0].first, 7u);
  EXPECT_EQ(verdict.uncovered[0].last, 8u);
  EXPECT_EQ(verdict.linesBeyond, 0u);

  // A line in the gap is not covered; one after it is.
  std::vector<std::string> lines = fixture.lines;
  lines[7][2] = 'X';
  EXPECT_EQ(Verify(Fixture::Join(lines), chain).status, ChainStatus::Unprotected);
  lines[8][2] = 'X';
  verdict = Verify(Fixture::Join(lines), chain);
  EXPECT_EQ(verdict.status, ChainStatus::Changed);
  EXPECT_EQ(verdict.firstChangedLine, 9u);
  // A record that ends inside the gap lost lines the chain names.
  lines.resize(7);
  verdict = Verify(Fixture::Join(lines), chain);
  EXPECT_EQ(verdict.status, ChainStatus::Changed);
  EXPECT_EQ(verdict.firstChangedLine, 8u);
}

}  // namespace
}  // namespace morvane
