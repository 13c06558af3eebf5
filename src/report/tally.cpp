// Streaming counts over record lines: totals, groups, runs, randomness tables, chart points.
#include "report/tally.h"

#include <algorithm>
#include <cstring>

namespace morvane::report {
namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // Years are taken to begin in March, which puts the leap day last and spares the month formula a
  // special case. 4 July 1993 gives era 4, year 393 of it, day 125 of that year and day 143665 of
  // the era: 584388 + 143665 - 719468 = 8585.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Division truncates towards zero, so negative years are shifted by 399 to round down and keep
  // yearOfEra within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

bool SameSettings(const TrialRecord& a, const TrialRecord& b) {
  // The stems as whole arrays: one comparison of their bytes.
  return a.testType == b.testType && a.colourCode == b.colourCode &&
         a.soundMode == b.soundMode && a.visualMode == b.visualMode && a.fileStem == b.fileStem;
}

// Count uses a trial's elapsed seconds directly as an index, so they must lie within 0 to 65535.
constexpr std::size_t kElapsedValues = 65536;

}  // namespace

bool IsInconsistency(std::string_view reason) {
  return reason == DescribeLineFault(LineFault::OutcomeDisagrees) ||
         reason == DescribeLineFault(LineFault::NotAPermutation);
}

// The result points into `trial` and must not outlive it. "NONAME  " gives "NONAME", and a stem of
// blanks alone gives an empty view.
std::string_view StemText(const TrialRecord& trial) {
  const std::string_view text(trial.fileStem.data(), trial.fileStem.size());
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

Tally::Tally(TallyOptions options, RowSink rows, RunSink runs, SkippedSink skipped)
    : trialsByElapsed(kElapsedValues, 0),
      hitsByElapsed(kElapsedValues, 0),
      options_(options),
      rowSink_(std::move(rows)),
      runSink_(std::move(runs)),
      skippedSink_(std::move(skipped)) {
  constexpr const char* kSymbolNames[] = {"clef", "heart", "yin-yang", "clover", "diamond"};
  for (std::size_t i = 0; i < 5; ++i) {
    bySymbol[i].name = kSymbolNames[i];
    byPlace[i].name = std::to_string(i + 1);
  }
  for (std::size_t i = 0; i < kRunLength; ++i) byPosition[i].name = std::to_string(i + 1);
}

// Must come before any line of the input is added, since the other calls write to the last entry
// of inputs_. Neither a run nor a pair of neighbouring trials reaches across two files.
void Tally::BeginInput(std::string file) {
  EndRun();
  InputSummary input;
  input.file = std::move(file);
  inputs_.push_back(std::move(input));
  previousLine_.reset();
  fileMarked_ = false;
}

// Without this the last run of the last input would stay open and reach neither the kept runs nor
// the sink.
void Tally::EndInput() {
  EndRun();
  previousLine_.reset();
}

void Tally::NoteLine(const RecordLine& line) {
  InputSummary& input = inputs_.back();
  input.lines = line.number;
  if (line.end != LineEnd::CrLf) ++input.otherLineEnd;
  if (line.afterMark) {
    ++input.afterMark;
  } else {
    ++input.screenAttempts;
    if (IsHitCode(line.Column(record_columns::kOutcome.first))) ++input.screenHits;
  }
}

// Calling it with no run open does nothing, so EndInput followed by BeginInput hands a run over
// once. The limit keeps the earliest runs; the sink gets every one.
void Tally::EndRun() {
  if (!runOpen_) return;
  runOpen_ = false;
  if (run_.trials == kRunLength) ++fullRunsByHits_[run_.hits];
  if (keptRuns_.size() < options_.keptRuns) keptRuns_.push_back(run_);
  if (runSink_) runSink_(run_);
}

// The type is tested before the plan, so a trial of the other type neither uses up the plan nor
// counts as after it. With 100 planned, the trial that finds 99 counted is the last one taken.
bool Tally::Counts(const TrialRecord& trial) {
  if (options_.type == TypeFilter::Clairvoyance && trial.testType != TestType::Clairvoyance) {
    return false;
  }
  if (options_.type == TypeFilter::Precognition && trial.testType != TestType::Precognition) {
    return false;
  }
  if (options_.plannedTrials && trials[0] >= *options_.plannedTrials) {
    ++afterPlan_;
    return false;
  }
  return true;
}

void Tally::AddBadLine(std::uint64_t lineNumber, std::string_view reason) {
  InputSummary& input = inputs_.back();
  input.lines = lineNumber;
  ++input.skippedLines;
  if (IsInconsistency(reason)) ++input.inconsistentLines;
  // The reasons are the record's few sentences: a short list.
  auto counted = std::find_if(input.skippedByReason.begin(), input.skippedByReason.end(),
                              [reason](const ReasonCount& c) { return c.reason == reason; });
  // A new reason starts at 0 because the test below adds this line; the entry also holds the line
  // where the reason first appeared.
  if (counted == input.skippedByReason.end()) {
    counted = input.skippedByReason.insert(input.skippedByReason.end(), {reason, 0, lineNumber});
  }
  // Beyond the limit a line is counted but not listed. SupplySkipped compares the kept lines with
  // the listed count, so both must leave out the same lines.
  if (++counted->lines > kListedPerReason) {
    previousLine_.reset();
    return;
  }
  ++input.listedSkippedLines;
  // This limit is shared by all inputs, while the sink below gets each listed line regardless of
  // it.
  if (keptSkipped_ < options_.keptSkippedLines) {
    input.skipped.push_back({lineNumber, reason});
    ++keptSkipped_;
  }
  if (skippedSink_) skippedSink_({lineNumber, reason});
  previousLine_.reset();
}

// A trial left out by the filter still moves the line count on and breaks the pairing of
// neighbours, but leaves the open run alone.
void Tally::AddTrial(std::uint64_t lineNumber, const TrialRecord& trial) {
  inputs_.back().lines = lineNumber;
  if (!Counts(trial)) {
    previousLine_.reset();
    return;
  }
  Count(lineNumber, trial);
}

std::int64_t Tally::StartSeconds(const TrialRecord& trial) {
  const TrialDate& d = trial.trialDate;
  // Trials of one day follow each other, so the day number is worked out again only when the date
  // changes.
  if (!(d == dayDate_)) {
    dayDate_ = d;
    dayNumber_ = DaysFromCivil(d.year, d.month, d.day);
  }
  const TrialClock& t = trial.startTime;
  return dayNumber_ * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

bool Tally::StartsNewRun(const TrialRecord& trial, std::int64_t start) const {
  if (!runOpen_ || run_.trials >= kRunLength || !SameSettings(last_, trial)) return true;
  // A run's trials follow one another: a start before the previous one, or long after its
  // answer, belongs to another run.
  const std::int64_t lastAnswer = lastStart_ + last_.elapsedSeconds;
  // Both bounds are inclusive: a trial starting in the same second as the previous one, or exactly
  // kRunGapSeconds after its answer, stays in the run.
  return start < lastStart_ || start > lastAnswer + kRunGapSeconds;
}

void Tally::Count(std::uint64_t lineNumber, const TrialRecord& trial) {
  InputSummary& input = inputs_.back();
  ++input.trials;
  const std::size_t type = trial.testType == TestType::Clairvoyance ? 1 : 2;
  const std::uint64_t hit = trial.outcome == Outcome::Hit ? 1 : 0;
  // Index 0 holds the totals, 1 clairvoyance and 2 the other type, so each trial is added twice.
  for (const std::size_t index : {std::size_t{0}, type}) {
    ++trials[index];
    hits[index] += hit;
  }
  input.hits += hit;
  // The lines of a record mostly share one stem: its eight characters as they stand are
  // compared first, as one word, and only a new stem is looked up.
  std::uint64_t stemKey = 0;
  static_assert(sizeof stemKey == sizeof trial.fileStem);
  std::memcpy(&stemKey, trial.fileStem.data(), sizeof stemKey);
  // The empty test makes the first trial look its stem up whatever its key, as lastStem_ has no
  // entry to point at yet.
  if (stemKey != lastStemKey_ || byStem.empty()) {
    FindStem(trial);
    lastStemKey_ = stemKey;
  }
  ++byStem[lastStem_].trials;
  byStem[lastStem_].hits += hit;
  GroupCount& symbol = bySymbol[static_cast<std::size_t>(trial.AnswerSymbol() - 1)];
  ++symbol.trials;
  symbol.hits += hit;
  GroupCount& place = byPlace[static_cast<std::size_t>(trial.answer - 1)];
  ++place.trials;
  place.hits += hit;
  const auto elapsed = static_cast<std::size_t>(trial.elapsedSeconds);
  ++trialsByElapsed[elapsed];
  hitsByElapsed[elapsed] += hit;
  elapsedSum += elapsed;
  const int target = trial.targetPlace;
  ++targetPlaces[target - 1];
  ++targetByAnswer[static_cast<std::size_t>(target - 1)][static_cast<std::size_t>(trial.answer - 1)];
  ++targetSymbols[static_cast<std::size_t>(trial.TargetSymbol() - 1)];
  // Pairs form only between counted trials with no skipped or filtered line between them in the
  // same file.
  if (previousLine_) {
    ++serial[static_cast<std::size_t>(previousLine_->targetPlace - 1)][static_cast<std::size_t>(target - 1)];
    ++afterAnswer[static_cast<std::size_t>(previousLine_->answer - 1)][static_cast<std::size_t>(target - 1)];
  }
  previousLine_ = PreviousTrial{trial.targetPlace, trial.answer};

  const std::int64_t start = StartSeconds(trial);
  if (StartsNewRun(trial, start)) {
    // The old run has to be handed over before run_ is overwritten.
    EndRun();
    run_ = {inputs_.size() - 1, lineNumber, trial.trialDate, trial.startTime, trial.testType, 0,
            0};
    runOpen_ = true;
    ++runCount_;
  }
  ++run_.trials;
  run_.hits += static_cast<std::uint32_t>(hit);
  // StartsNewRun closes a run at kRunLength, so the position here is between 1 and kRunLength and
  // the index fits.
  ++byPosition[run_.trials - 1].trials;
  byPosition[run_.trials - 1].hits += hit;
  last_ = trial;
  lastStart_ = start;

  // The mark waits for the first counted trial, so an input without one gets no mark.
  if (!fileMarked_) {
    fileMarks.push_back({trials[0], input.file});
    fileMarked_ = true;
  }
  KeepPoint();
  if (rowSink_) rowSink_({input, lineNumber, runCount_, run_.trials, trial});
}

void Tally::FindStem(const TrialRecord& trial) {
  const std::string_view stem = StemText(trial);
  const auto known = stemIndex_.find(stem);
  if (known != stemIndex_.end()) {
    lastStem_ = known->second;
    return;
  }
  // Once kKeptStems names are held, each further stem falls into one shared entry. It is added the
  // first time and found again by emplace later, so byStem stops at kKeptStems + 1 entries.
  const std::string name(byStem.size() < kKeptStems ? stem : kOtherStems);
  const auto [entry, added] = stemIndex_.emplace(name, byStem.size());
  if (added) byStem.push_back({name, 0, 0});
  lastStem_ = entry->second;
}

// Keeps trial 1 and then one point per stride, halving the list whenever it fills, so memory stays
// bounded however long the record is.
void Tally::KeepPoint() {
  if (--untilPoint_ > 0 && trials[0] != 1) return;
  untilPoint_ = stride_;
  cumulative.push_back({trials[0], static_cast<std::int64_t>(hits[0])});
  if (cumulative.size() < 2 * kMaxCumulativePoints) return;
  // Full: keep every other point and take every other one from now on.
  std::size_t kept = 0;
  stride_ *= 2;
  // Lines the next point up with a multiple of the new stride: a stride that becomes 4 at trial 10
  // gives 4 - 2 = 2, so trial 12 is next.
  untilPoint_ = stride_ - trials[0] % stride_;
  for (const CumulativePoint& point : cumulative) {
    if (point.trial % stride_ == 0 || point.trial == 1) cumulative[kept++] = point;
  }
  cumulative.resize(kept);
}

}  // namespace morvane::report
