// The chain's hashes against sha256sum, its line format, and the check of changed records.
#include "record/chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morvane {
namespace {

// Two record lines and the chain's hashes over them, from sha256sum over the bytes:
//   printf 'MORVANE record chain, version 1' | sha256sum
//   { printf '\xNN...' (the previous hash); printf '%s' LINE; } | sha256sum
constexpr std::string_view kLine1 = "33H24135211C1993- 7- 414: 5: 9    3NONAME  ";
constexpr std::string_view kLine2 = "15M12345441P2026-12-2023:59:59    0NONAME  ";
constexpr std::string_view kStartHex =
    "35d14e8f30ba16877b0eaabc88f55024d65baca9fc9c3842a2e3df08b1b1fe52";
constexpr std::string_view kHash1Hex =
    "df478e353a1ce42945b6fb3f95fbf087ef521bab42319a544720ae77e99ca292";
constexpr std::string_view kHash2Hex =
    "4721b975a63c76df54c318677e414fd9187a622d77c653ac341112d9fff813ba";
constexpr std::string_view kEmptyAfterStartHex =
    "8709334e8a26a90ae712855ccf6faa825d7ff4366678cdee4c156f0911617525";
// A record line's bytes with its CR LF.
constexpr std::uint64_t kLineBytes = 45;

TEST(ChainHash, MatchesSha256sumOverTheBytes) {
  EXPECT_EQ(HashHex(ChainStart()), kStartHex);
  const ChainHash first = ChainNext(ChainStart(), kLine1);
  EXPECT_EQ(HashHex(first), kHash1Hex);
  EXPECT_EQ(HashHex(ChainNext(first, kLine2)), kHash2Hex);
  EXPECT_EQ(HashHex(ChainNext(ChainStart(), "")), kEmptyAfterStartHex);
}

TEST(ChainHash, ChainedTextDropsOnlyTheLineEnd) {
  EXPECT_EQ(ChainedText("abc\r"), "abc");
  EXPECT_EQ(ChainedText("abc"), "abc");
  EXPECT_EQ(ChainedText("a\rb\r"), "a\rb");
  EXPECT_EQ(ChainedText("abc\r\r"), "abc\r");
  EXPECT_EQ(ChainedText(""), "");
}

TEST(ChainLineFormat, WrittenLinesReadBack) {
  ChainLine hash{ChainLine::Kind::Hash, 25, 0, ChainNext(ChainStart(), kLine1), std::nullopt};
  EXPECT_EQ(FormatChainLine(hash), "25 " + std::string(kHash1Hex) + "\n");
  EXPECT_EQ(FormatChainLine({ChainLine::Kind::Gap, 7, 9, {}, {}}), "gap 7 9\n");
  EXPECT_EQ(FormatChainLine({ChainLine::Kind::ProtectedFrom, 11, 0, {}, {}}),
            "protected-from 11\n");

  ChainLine measured = hash;
  measured.first = 100;
  measured.recordLength = 4500;
  EXPECT_EQ(FormatChainLine(measured), "100 " + std::string(kHash1Hex) + " 4500\n");

  for (const ChainLine& line :
       {hash, measured, ChainLine{ChainLine::Kind::Gap, 3, 3, {}, {}},
        ChainLine{ChainLine::Kind::ProtectedFrom, 18446744073709551615u, 0, {}, {}}}) {
    std::string text = FormatChainLine(line);
    text.pop_back();
    const ChainLineParse parsed = ParseChainLine(text);
    ASSERT_TRUE(parsed.line) << text;
    EXPECT_EQ(parsed.line->kind, line.kind);
    EXPECT_EQ(parsed.line->first, line.first);
    EXPECT_EQ(parsed.line->last, line.last);
    EXPECT_EQ(parsed.line->hash, line.hash);
    EXPECT_EQ(parsed.line->recordLength, line.recordLength);
  }
}

TEST(ChainLineFormat, RefusesWhatTheWriterNeverWrites) {
  const std::string hex(kHash1Hex);
  std::string upper = hex;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::vector<std::string> refused = {
      "",
      " ",
      "25",
      "25 " + hex.substr(1),
      "25 " + hex + "0",
      "25 " + upper,
      "25  " + hex,
      " 25 " + hex,
      "25 " + hex + " ",
      "025 " + hex,
      "0 " + hex,
      "+25 " + hex,
      "-25 " + hex,
      "25 " + hex.substr(0, 63) + "g",
      "25 " + hex + "\r",
      "18446744073709551616 " + hex,
      "gap 5",
      "gap 5 4",
      "gap 0 4",
      "gap 5 6 7",
      "gap  5 6",
      "gap 5 x",
      "protected-from",
      "protected-from 0",
      "protected-from 3 4",
      "Gap 5 6",
      "25 " + hex + " 0",
      "25 " + hex + " 045",
      "25 " + hex + " +45",
      "25 " + hex + " 4x",
      "25 " + hex + "  45",
      "25 " + hex + " 45 ",
      "25 " + hex + " 45 90",
      "25 " + hex + " 18446744073709551616",
  };
  for (const std::string& text : refused) {
    const ChainLineParse parsed = ParseChainLine(text);
    EXPECT_FALSE(parsed.line) << '"' << text << '"';
    EXPECT_FALSE(parsed.reason.empty()) << '"' << text << '"';
  }
}

TEST(ChainExtension, GapsForSkippedLinesAndNothingBehindTheTip) {
  ChainTip tip;
  const std::string first = ExtendChain(tip, 1, kLine1, 45);
  EXPECT_EQ(first, "1 " + std::string(kHash1Hex) + "\n");
  // Line 2 was written but never chained: the next line's entry says so first.
  const ChainHash third = ChainNext(tip.head, kLine2);
  EXPECT_EQ(ExtendChain(tip, 3, kLine2, 135), "gap 2 2\n3 " + HashHex(third) + "\n");
  EXPECT_EQ(tip.nextLine, 4u);
  EXPECT_EQ(tip.hashLines, 2u);
  // A record shorter than its chain is left for the check to report.
  EXPECT_EQ(ExtendChain(tip, 3, kLine2, 135), "");
  EXPECT_EQ(ExtendChain(tip, 1, kLine2, 45), "");
  EXPECT_EQ(tip.head, third);
}

// A record of distinct trial lines, each with its CR LF, and the chain the program writes for it.
struct Fixture {
  std::vector<std::string> lines;
  std::string chain;

  explicit Fixture(int count) {
    ChainTip tip;
    for (int i = 0; i < count; ++i) {
      std::string line(kLine1);
      line[0] = static_cast<char>('1' + i % 5);
      line[33] = static_cast<char>('0' + i / 10);
      line[34] = static_cast<char>('0' + i % 10);
      lines.push_back(line);
      const auto number = static_cast<std::uint64_t>(i) + 1;
      chain += ExtendChain(tip, number, line, number * kLineBytes);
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
  return VerifyChain(LinesOf(record), LinesOf(chain));
}

// The chain's lines, without their LFs.
std::vector<std::string> ChainLines(const std::string& chain) {
  std::vector<std::string> lines;
  const LineSource source = LinesOf(chain);
  while (const std::optional<SourceLine> line = source()) lines.emplace_back(line->text);
  return lines;
}

// The last `count` lines of a chain, each with its LF.
std::string LastLines(const std::string& chain, std::size_t count) {
  std::size_t begin = chain.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t lf = begin < 2 ? std::string::npos : chain.rfind('\n', begin - 2);
    begin = lf == std::string::npos ? 0 : lf + 1;
  }
  return chain.substr(begin);
}

ChainHash HashOfLine(const std::string& chain, std::size_t number) {
  return ParseChainLine(ChainLines(chain).at(number - 1)).line.value().hash;
}

TEST(ChainExtension, HashLinesHoldTheRecordsLengthFromLine100On) {
  const Fixture fixture(101);
  const std::vector<std::string> lines = ChainLines(fixture.chain);
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[98], "99 " + HashHex(HashOfLine(fixture.chain, 99)));
  EXPECT_EQ(lines[99], "100 " + HashHex(HashOfLine(fixture.chain, 100)) + " 4500");
  EXPECT_EQ(lines[100], "101 " + HashHex(HashOfLine(fixture.chain, 101)) + " 4545");
  EXPECT_EQ(Verify(fixture.Record(), fixture.chain).status, ChainStatus::Intact);

  // A gap across the first line with a length: only the hash line holds one.
  ChainTip tip;
  for (std::uint64_t i = 0; i < 98; ++i) {
    (void)ExtendChain(tip, i + 1, fixture.lines[i], (i + 1) * kLineBytes);
  }
  const ChainHash next = ChainNext(tip.head, fixture.lines[100]);
  EXPECT_EQ(ExtendChain(tip, 101, fixture.lines[100], 4545),
            "gap 99 100\n101 " + HashHex(next) + " 4545\n");
}

TEST(ChainEnd, ReadFromTheChainsLastLines) {
  const Fixture fixture(130);
  const ChainHash head129 = HashOfLine(fixture.chain, 129);
  const ChainHash head130 = HashOfLine(fixture.chain, 130);
  for (const auto& [tail, start] :
       {std::pair{fixture.chain, TailStart::File},
        std::pair{LastLines(fixture.chain, 3), TailStart::InsideFile}}) {
    const std::optional<ChainEnd> end = ReadChainEnd(tail, start);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->tip.nextLine, 131u);
    EXPECT_EQ(end->tip.head, head130);
    EXPECT_EQ(end->before, head129);
    EXPECT_EQ(end->recordLength, 130 * kLineBytes);
  }

  // Line 130 never chained: the hash before line 131's is line 129's, across the gap.
  ChainTip tip;
  std::string gapped;
  for (std::uint64_t i = 1; i <= 129; ++i) {
    gapped += ExtendChain(tip, i, fixture.lines[i - 1], i * kLineBytes);
  }
  gapped += ExtendChain(tip, 131, kLine2, 131 * kLineBytes);
  ASSERT_NE(gapped.find("\ngap 130 130\n131 "), std::string::npos);
  const std::optional<ChainEnd> acrossGap =
      ReadChainEnd(LastLines(gapped, 4), TailStart::InsideFile);
  ASSERT_TRUE(acrossGap);
  EXPECT_EQ(acrossGap->tip.nextLine, 132u);
  EXPECT_EQ(acrossGap->before, head129);

  // A chain whose first line holds a length starts from the chain's start.
  const ChainHash first = ChainNext(ChainStart(), kLine1);
  const std::string hash1 = "1 " + HashHex(first) + " 45\n";
  const std::string hash3 = "3 " + HashHex(first) + " 135\n";
  for (const std::string& chain : {hash1, "protected-from 1\n" + hash1, "gap 1 2\n" + hash3,
                                   "protected-from 3\ngap 1 2\n" + hash3}) {
    const std::optional<ChainEnd> end = ReadChainEnd(chain, TailStart::File);
    ASSERT_TRUE(end) << chain;
    EXPECT_EQ(end->before, ChainStart()) << chain;
    EXPECT_EQ(end->tip.head, first) << chain;
  }
}

TEST(ChainEnd, NothingWhenTheLastLinesDoNotSayWhereTheChainStands) {
  const Fixture fixture(130);
  const std::string last3 = LastLines(fixture.chain, 3);
  const std::vector<std::string> three = ChainLines(last3);
  const std::string hash1 = "1 " + HashHex(ChainNext(ChainStart(), kLine1)) + " 45\n";
  const struct {
    const char* name;
    std::string tail;
    TailStart start;
  } cases[] = {
      {"the line before may be cut", LastLines(fixture.chain, 2), TailStart::InsideFile},
      {"a first line may be cut", hash1, TailStart::InsideFile},
      {"no length on the last line", Fixture(50).chain, TailStart::File},
      {"a gap line last", fixture.chain + "gap 131 131\n", TailStart::File},
      {"a last line without its LF", fixture.chain.substr(0, fixture.chain.size() - 1),
       TailStart::File},
      {"not a chain line last", fixture.chain + "131 abc 5895\n", TailStart::File},
      {"line 129's entry missing", three[0] + "\n" + three[2] + "\n", TailStart::InsideFile},
      {"a protected-from line not first", three[0] + "\nprotected-from 2\n" + three[2] + "\n",
       TailStart::InsideFile},
      {"a gap that does not end before the hash line",
       three[0] + "\ngap 129 130\n" + three[2] + "\n", TailStart::InsideFile},
      {"a first line for line 2", "2 " + HashHex(ChainStart()) + " 90\n", TailStart::File},
      {"the last line number there is", "18446744073709551615 " + HashHex(ChainStart()) + " 90\n",
       TailStart::File},
      {"nothing", "", TailStart::File},
  };
  for (const auto& c : cases) EXPECT_FALSE(ReadChainEnd(c.tail, c.start)) << c.name;
}

TEST(ChainEnd, TheRecordsEndBringsTheChainUpToItsLastLine) {
  const Fixture fixture(130);
  const std::optional<ChainEnd> end = ReadChainEnd(fixture.chain, TailStart::File);
  ASSERT_TRUE(end);
  const std::string record = fixture.Record();
  const std::string more1(kLine1), more2(kLine2);
  const ChainHash head130 = HashOfLine(fixture.chain, 130);
  std::vector<std::string> edited = fixture.lines;
  edited[129][2] = edited[129][2] == 'H' ? 'M' : 'H';
  std::vector<std::string> longer = fixture.lines;
  longer[19] += ' ';
  std::vector<std::string> cutAndAppended = fixture.lines;
  cutAndAppended.back() = more1;

  using Outcome = TailExtension::Outcome;
  const struct {
    const char* name;
    std::string record;
    Outcome outcome;
    std::string lines;
  } cases[] = {
      {"nothing new", record, Outcome::Covered, ""},
      {"one line", record + more1 + "\r\n", Outcome::Extended,
       "131 " + HashHex(ChainNext(head130, more1)) + " 5895\n"},
      {"two lines: the one left without its hash is a gap",
       record + more1 + "\r\n" + more2 + "\r\n", Outcome::Extended,
       "gap 131 131\n132 " + HashHex(ChainNext(head130, more2)) + " 5940\n"},
      {"a last line without its CR LF", record + more1, Outcome::Extended,
       "131 " + HashHex(ChainNext(head130, more1)) + " 5893\n"},
      {"the last chained line edited", Fixture::Join(edited) + more1 + "\r\n", Outcome::ReadWhole,
       ""},
      {"an earlier line made longer", Fixture::Join(longer) + more1 + "\r\n", Outcome::ReadWhole,
       ""},
      {"the last line cut", Fixture::Join({fixture.lines.begin(), fixture.lines.end() - 1}),
       Outcome::ReadWhole, ""},
      {"the last line cut and another appended", Fixture::Join(cutAndAppended), Outcome::ReadWhole,
       ""},
      {"line ends made LF",
       [&] {
         std::string text;
         for (const std::string& line : fixture.lines) text += line + "\n";
         return text + more1 + "\r\n";
       }(),
       Outcome::ReadWhole, ""},
  };
  for (const auto& c : cases) {
    for (const std::uint64_t from : {std::uint64_t{0}, 129 * kLineBytes - 1}) {
      const std::uint64_t windowStart = std::min<std::uint64_t>(from, c.record.size());
      const TailExtension found =
          ExtendChainFromTail(*end, std::string_view(c.record).substr(windowStart), windowStart);
      EXPECT_EQ(found.outcome, c.outcome) << c.name << " from byte " << windowStart;
      EXPECT_EQ(found.lines, c.lines) << c.name << " from byte " << windowStart;
    }
  }

  // The window must show where line 130 begins, and reach the length the chain gives.
  const std::string grown = record + more1 + "\r\n";
  for (const std::uint64_t windowStart :
       {129 * kLineBytes, 130 * kLineBytes - 10, 130 * kLineBytes}) {
    EXPECT_EQ(
        ExtendChainFromTail(*end, std::string_view(grown).substr(windowStart), windowStart).outcome,
        Outcome::ReadWhole)
        << windowStart;
  }
}

TEST(ChainCheck, AnUntouchedRecordIsIntactThroughItsHead) {
  const Fixture fixture(12);
  const ChainVerdict verdict = Verify(fixture.Record(), fixture.chain);
  EXPECT_EQ(verdict.status, ChainStatus::Intact);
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

struct RecordChange {
  const char* name;
  std::vector<std::string> (*change)(std::vector<std::string>);
  std::uint64_t firstChangedLine;
};

TEST(ChainCheck, EveryKindOfChangeIsFoundAtItsLine) {
  const RecordChange changes[] = {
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
      {"cut the last line",
       [](std::vector<std::string> l) { l.pop_back(); return l; }, 12},
      {"cut the last three lines",
       [](std::vector<std::string> l) { l.resize(9); return l; }, 10},
      {"empty the record",
       [](std::vector<std::string> l) { l.clear(); return l; }, 1},
      {"an end-of-file mark in line 6",
       [](std::vector<std::string> l) { l[5][10] = 26; return l; }, 6},
      {"a blank appended to line 3",
       [](std::vector<std::string> l) { l[2] += ' '; return l; }, 3},
  };
  const Fixture fixture(12);
  for (const RecordChange& change : changes) {
    const ChainVerdict verdict = Verify(Fixture::Join(change.change(fixture.lines)), fixture.chain);
    EXPECT_EQ(verdict.status, ChainStatus::Changed) << change.name;
    EXPECT_EQ(verdict.firstChangedLine, change.firstChangedLine) << change.name;
    EXPECT_FALSE(verdict.reason.empty()) << change.name;
  }
}

TEST(ChainCheck, ChangesToTheChainItselfAreFound) {
  struct ChainChange {
    const char* name;
    std::string (*change)(std::string);
    std::uint64_t firstChangedLine;
  };
  const ChainChange changes[] = {
      {"a digit of line 3's hash",
       [](std::string c) {
         const std::size_t at = c.find("\n3 ") + 10;
         c[at] = c[at] == '0' ? '1' : '0';
         return c;
       },
       3},
      {"line 4's entry removed",
       [](std::string c) {
         const std::size_t at = c.find("\n4 ") + 1;
         return c.erase(at, c.find('\n', at) + 1 - at);
       },
       4},
      {"a gap claimed for line 2",
       [](std::string c) {
         const std::size_t at = c.find("\n2 ") + 1;
         return c.replace(at, c.find('\n', at) + 1 - at, "gap 2 2\n");
       },
       3},
      {"a protected-from line after the first",
       [](std::string c) { return c.insert(c.find("\n5 ") + 1, "protected-from 5\n"); }, 5},
      {"a blank line", [](std::string c) { return c.insert(c.find("\n6 ") + 1, "\n"); }, 6},
      {"CR LF line ends", [](std::string c) { return c.insert(c.find('\n'), "\r"); }, 1},
  };
  const Fixture fixture(12);
  for (const ChainChange& change : changes) {
    const ChainVerdict verdict = Verify(fixture.Record(), change.change(fixture.chain));
    EXPECT_EQ(verdict.status, ChainStatus::Changed) << change.name;
    EXPECT_EQ(verdict.firstChangedLine, change.firstChangedLine) << change.name;
  }
}

TEST(ChainCheck, TheHonestGapOfAStopBetweenTheTwoWrites) {
  Fixture fixture(12);
  const std::string chained = fixture.chain;
  fixture.lines.push_back(kLine2.data());

  // The record line is on disk, its hash is not.
  ChainVerdict verdict = Verify(fixture.Record(), chained);
  EXPECT_EQ(verdict.status, ChainStatus::Intact);
  EXPECT_EQ(verdict.lines, 12u);
  ASSERT_EQ(verdict.uncovered.size(), 1u);
  EXPECT_EQ(verdict.uncovered[0].first, 13u);
  EXPECT_EQ(verdict.uncovered[0].last, 13u);
  EXPECT_NE(verdict.reason, "");

  // The same when the hash line was cut short in its write.
  ChainTip tip;
  for (std::uint64_t i = 0; i < 12; ++i) {
    (void)ExtendChain(tip, i + 1, fixture.lines[i], (i + 1) * kLineBytes);
  }
  const std::string thirteenth = ExtendChain(tip, 13, fixture.lines[12], 13 * kLineBytes);
  for (std::size_t cut = 1; cut < thirteenth.size(); ++cut) {
    verdict = Verify(fixture.Record(), chained + thirteenth.substr(0, cut));
    EXPECT_EQ(verdict.status, ChainStatus::Intact) << cut;
    EXPECT_EQ(verdict.headLine, 12u) << cut;
  }
  EXPECT_EQ(Verify(fixture.Record(), chained + thirteenth).uncovered.size(), 0u);

  // A record line cut short in its own write: the record is one line ahead all the same.
  std::string torn = Fixture::Join({fixture.lines.begin(), fixture.lines.begin() + 12});
  torn += fixture.lines[12].substr(0, 20);
  EXPECT_EQ(Verify(torn, chained).status, ChainStatus::Intact);
}

TEST(ChainCheck, MoreThanOneLineBeyondTheChainIsUnprotected) {
  Fixture fixture(12);
  const std::string chained = fixture.chain;
  fixture.lines.push_back(kLine1.data());
  fixture.lines.push_back(kLine2.data());
  const ChainVerdict verdict = Verify(fixture.Record(), chained);
  EXPECT_EQ(verdict.status, ChainStatus::Unprotected);
  EXPECT_FALSE(verdict.firstChangedLine);
  ASSERT_EQ(verdict.uncovered.size(), 1u);
  EXPECT_EQ(verdict.uncovered[0].first, 13u);
  EXPECT_EQ(verdict.uncovered[0].last, 14u);

  // A record with no chain lines at all.
  EXPECT_EQ(Verify(fixture.Record(), "").status, ChainStatus::Unprotected);
  EXPECT_EQ(Verify(Fixture::Join({kLine1.data()}), "").status, ChainStatus::Intact);
}

TEST(ChainCheck, NotedGapsAndAdoptedLinesAreNamed) {
  const Fixture fixture(12);
  // Lines 1 to 4 were there before the chain; lines 7 and 8 were never chained.
  ChainTip tip;
  std::string chain =
      FormatChainLine({ChainLine::Kind::ProtectedFrom, 5, 0, {}, std::nullopt});
  for (std::uint64_t line : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12}) {
    chain += ExtendChain(tip, line, fixture.lines[line - 1], line * kLineBytes);
  }
  ASSERT_NE(chain.find("gap 7 8\n"), std::string::npos);

  ChainVerdict verdict = Verify(fixture.Record(), chain);
  EXPECT_EQ(verdict.status, ChainStatus::Intact);
  EXPECT_EQ(verdict.protectedFrom, 5u);
  EXPECT_EQ(verdict.lines, 10u);
  ASSERT_EQ(verdict.uncovered.size(), 1u);
  EXPECT_EQ(verdict.uncovered[0].first, 7u);
  EXPECT_EQ(verdict.uncovered[0].last, 8u);

  // A line in the gap is not covered; one after it is.
  std::vector<std::string> lines = fixture.lines;
  lines[7][2] = 'X';
  EXPECT_EQ(Verify(Fixture::Join(lines), chain).status, ChainStatus::Intact);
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
