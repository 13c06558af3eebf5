// The counts of a report, gathered line by line as the inputs stream past: nothing per trial is
// kept except the thinned points of the cumulative chart, and runs only up to a fixed number.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/chain.h"
#include "record/record_file.h"
#include "record/trial_record.h"
#include "report/contingency.h"

namespace morvane::report {

// Whether a skipped line's reason says it is wrong in itself rather than no record line.
[[nodiscard]] bool IsInconsistency(std::string_view reason);
// The stem without its padding blanks.
[[nodiscard]] std::string_view StemText(const TrialRecord& trial);

enum class TypeFilter { All, Clairvoyance, Precognition };

// The runs a tally keeps whole, the first ones: beyond them only their count and scores remain,
// and a report that lists every run reads its inputs again (about 5 MB of runs at most).
inline constexpr std::size_t kKeptRuns = std::size_t{1} << 17;

// The skipped lines a tally lists, the first ones over all inputs: beyond them each input keeps
// only their count, and a report that lists every one reads that input again.
inline constexpr std::size_t kKeptSkippedLines = std::size_t{1} << 16;

// The skipped lines a report lists of each input, of each reason: the first ones. Beyond them
// only their count stays, so that a file of a million bad lines lists as much as one of a few
// thousand.
inline constexpr std::uint64_t kListedPerReason = 1000;

struct TallyOptions {
  TypeFilter type = TypeFilter::All;
  std::optional<std::uint64_t> plannedTrials;
  std::size_t keptRuns = kKeptRuns;
  std::size_t keptSkippedLines = kKeptSkippedLines;
};

struct SkippedLine {
  std::uint64_t line = 0;
  std::string_view reason;  // the record's own sentence for the fault
};

// The skipped lines of one input that share a reason.
struct ReasonCount {
  std::string_view reason;
  std::uint64_t lines = 0;
  std::uint64_t firstLine = 0;
};

struct InputSummary {
  std::string file;
  std::uint64_t lines = 0;
  std::uint64_t trials = 0;  // counted trials
  std::uint64_t hits = 0;    // among them
  std::uint64_t skippedLines = 0;
  // The skipped lines by their reason, in the order the reasons were met.
  std::vector<ReasonCount> skippedByReason;
  // Those a report lists: the first kListedPerReason of each reason.
  std::uint64_t listedSkippedLines = 0;
  // The first of the listed ones, all of them when as many as listedSkippedLines.
  std::vector<SkippedLine> skipped;
  // Skipped lines wrong in themselves: an outcome that disagrees, a symbol twice.
  std::uint64_t inconsistentLines = 0;
  // Lines a character 26 stands before, and lines not ended by CR LF: read and counted all the
  // same, but the program's screens see the file otherwise (they stop at the first mark).
  std::uint64_t afterMark = 0;
  std::uint64_t otherLineEnd = 0;
  // The file as the summary screen reads it: every line before the first character 26 is an
  // attempt, record line or not, and one with H in column 3 is a hit.
  std::uint64_t screenAttempts = 0;
  std::uint64_t screenHits = 0;
  // The record checked against its chain file, when it has one.
  std::optional<ChainVerdict> chain;
  // Why the chain file cannot be read, when something stands under its name that cannot (a
  // folder, a pipe, a link, a file that refuses reading); the figures are reported all the same.
  std::optional<std::string> chainUnreadable;
  // The further names the file was given under, each read no more than this once.
  std::vector<std::string> alsoNamed;
};

// One test run: consecutive counted trials of one file (see RunBreaks).
struct RunScore {
  std::size_t input = 0;
  std::uint64_t firstLine = 0;
  TrialDate date{};
  TrialClock start{};
  TestType type = TestType::Clairvoyance;
  std::uint32_t trials = 0;
  std::uint32_t hits = 0;
};

// A counted trial with its place in the report, for the per-trial export.
struct TrialRow {
  const InputSummary& input;
  std::uint64_t line;
  std::uint64_t run;  // 1-based over the whole report
  std::uint32_t trialInRun;
  const TrialRecord& trial;
};
using RowSink = std::function<void(const TrialRow&)>;
// Hears of each run when it ends, in order.
using RunSink = std::function<void(const RunScore&)>;
// Hears of each skipped line a report lists (see kListedPerReason), in order.
using SkippedSink = std::function<void(const SkippedLine&)>;
// Hands every run of a report to its argument, in order; false when it could not (the reason
// is the supplier's to give).
using RunSupply = std::function<bool(const RunSink& each)>;
// Hands every listed skipped line of one input (by its place among the inputs) to its
// argument, in order; false when it could not.
using SkippedSupply = std::function<bool(std::size_t input, const SkippedSink& each)>;

// A trial of a run lasts at most this long past the previous trial's answer: the feedback
// (tones, the revealed card, pauses) takes a few seconds; a longer gap is a new run.
inline constexpr std::int64_t kRunGapSeconds = 20;
inline constexpr std::uint32_t kRunLength = 25;

struct CumulativePoint {
  std::uint64_t trial = 0;  // 1-based
  std::int64_t hits = 0;    // hits up to and including that trial
};

struct FileMark {
  std::uint64_t firstTrial = 0;  // 1-based trial number of the file's first counted trial
  std::string file;
};

// The stems a tally tells apart, the first ones met: the trials of any further stem count
// together, under kOtherStems.
inline constexpr std::size_t kKeptStems = 4096;
inline constexpr std::string_view kOtherStems = "(further stems)";

// The per-trial points kept for the cumulative chart: at most about kMaxPoints, evenly thinned.
inline constexpr std::size_t kMaxCumulativePoints = 4096;

class Tally {
 public:
  explicit Tally(TallyOptions options, RowSink rows = {}, RunSink runs = {},
                 SkippedSink skipped = {});

  void BeginInput(std::string file);
  // Every line of the current input as it is read, before its AddTrial or AddBadLine: where it
  // stands, how it ended and what the summary screen makes of it.
  void NoteLine(const RecordLine& line);
  // A record line of the current input, and a line that is not one, listed with its reason.
  void AddTrial(std::uint64_t lineNumber, const TrialRecord& trial);
  void AddBadLine(std::uint64_t lineNumber, std::string_view reason);
  // Ends the input's last run: a run never spans two files.
  void EndInput();
  // The chain check of the input begun last.
  void NoteChain(ChainVerdict verdict) { inputs_.back().chain = std::move(verdict); }
  // The input begun last has a chain file that cannot be read, for this reason.
  void NoteChainUnreadable(std::string why) { inputs_.back().chainUnreadable = std::move(why); }
  // The further names of an input (by its place among the inputs), once it has been read.
  void NoteAlsoNamed(std::size_t input, std::vector<std::string> names) {
    inputs_.at(input).alsoNamed = std::move(names);
  }

  const TallyOptions& Options() const { return options_; }
  const std::vector<InputSummary>& Inputs() const { return inputs_; }
  // The runs begun so far (all of them ended once the last input is), and the first ones that
  // ended, up to options.keptRuns: all of them when AllRunsKept().
  std::uint64_t RunCount() const { return runCount_; }
  const std::vector<RunScore>& KeptRuns() const { return keptRuns_; }
  bool AllRunsKept() const { return runCount_ == keptRuns_.size(); }
  // The ended runs of 25 trials by their hits, 0..25.
  const std::array<std::uint64_t, kRunLength + 1>& FullRunsByHits() const {
    return fullRunsByHits_;
  }
  std::uint64_t TrialsAfterPlan() const { return afterPlan_; }

  // Counted trials and hits: index 0 all, 1 clairvoyance, 2 precognition.
  std::array<std::uint64_t, 3> trials{};
  std::array<std::uint64_t, 3> hits{};
  std::array<GroupCount, 5> bySymbol;  // symbol at the answered place
  std::array<GroupCount, 5> byPlace;   // answered place
  // Trials and hits by elapsed seconds, for the split at half the mean time.
  std::vector<std::uint64_t> trialsByElapsed;
  std::vector<std::uint64_t> hitsByElapsed;
  std::uint64_t elapsedSum = 0;
  std::array<std::uint64_t, 5> targetPlaces{};
  std::array<std::uint64_t, 5> targetSymbols{};
  SquareTable serial{};        // [previous target place][target place]
  SquareTable afterAnswer{};   // [previous answer][target place]
  SquareTable targetByAnswer{};  // [target place][answered place]
  // By the trial's position in its run, 1..25 at [0..24].
  std::array<GroupCount, kRunLength> byPosition;
  // By the record's stem, in the order met (see kKeptStems).
  std::vector<GroupCount> byStem;

  std::vector<CumulativePoint> cumulative;
  std::vector<FileMark> fileMarks;

 private:
  bool Counts(const TrialRecord& trial);
  std::int64_t StartSeconds(const TrialRecord& trial);
  bool StartsNewRun(const TrialRecord& trial, std::int64_t start) const;
  void Count(std::uint64_t lineNumber, const TrialRecord& trial);
  void KeepPoint();
  void FindStem(const TrialRecord& trial);
  void EndRun();

  TallyOptions options_;
  RowSink rowSink_;
  RunSink runSink_;
  SkippedSink skippedSink_;
  std::size_t keptSkipped_ = 0;
  std::vector<InputSummary> inputs_;
  RunScore run_{};  // the open run
  std::uint64_t runCount_ = 0;
  std::vector<RunScore> keptRuns_;
  std::array<std::uint64_t, kRunLength + 1> fullRunsByHits_{};
  std::uint64_t afterPlan_ = 0;
  bool runOpen_ = false;
  TrialRecord last_{};      // the last trial of the open run
  std::int64_t lastStart_ = 0;  // its start in seconds
  // The day number of the date met last: the lines of a record mostly share their date.
  TrialDate dayDate_{};  // no date yet: months start at 1
  std::int64_t dayNumber_ = 0;
  // Of the counted trial on the line before, in this file: what the randomness tables pair.
  struct PreviousTrial {
    int targetPlace;
    int answer;
  };
  std::optional<PreviousTrial> previousLine_;
  std::size_t lastStem_ = 0;  // where in byStem the stem met last stands
  std::uint64_t lastStemKey_ = 0;  // and its eight characters as the record holds them
  std::map<std::string, std::size_t, std::less<>> stemIndex_;
  std::uint64_t stride_ = 1;
  std::uint64_t untilPoint_ = 1;  // trials until the next kept point
  bool fileMarked_ = false;
};

}  // namespace morvane::report
