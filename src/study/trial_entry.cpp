// The answered trial's line and entry, made from the stored deal and the answer.
#include "study/trial_entry.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace morvane::study {

RecordStem ParticipantStem(std::int64_t participant) {
  char text[16];
  // The width pads but never cuts: 42 gives "P0042" and 12345 gives "P12345". The buffer holds "P"
  // and up to 14 digits.
  std::snprintf(text, sizeof text, "P%04lld", static_cast<long long>(participant));
  return StemOf(text);
}

// Each reading is cut to whole seconds before the subtraction, so the result can differ from
// elapsedMs / 1000. A start at 1900 ms with 200 ms elapsed counts 1 (2 - 1), while a start at 1000
// ms with 900 ms elapsed counts 0.
std::int32_t ScreenSeconds(std::int64_t startMs, std::int64_t elapsedMs) {
  const std::int64_t startSecond = startMs / 1000;
  const std::int64_t endSecond = (startMs + elapsedMs) / 1000;
  // The count wraps: 65535 seconds stay 65535, and 65536 become 0.
  return static_cast<std::int32_t>((endSecond - startSecond) % 65536);
}

namespace {

struct Civil {
  TrialDate date;
  TrialClock clock;
  int millis;
};

// Splits a Unix time into UTC date, clock and milliseconds, for both the record line and the
// entry's time, so the two agree on the start.
Civil CivilOf(std::int64_t unixMs) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds{unixMs}};
  // floor rounds towards the past, where a plain cast would round towards zero. For -1 ms it gives
  // 1969-12-31, leaving 23:59:59.999 as the time of day and never a negative one.
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> clock{time - day};
  return {{static_cast<std::uint16_t>(static_cast<int>(ymd.year())),
           static_cast<std::uint16_t>(static_cast<unsigned>(ymd.month())),
           static_cast<std::uint16_t>(static_cast<unsigned>(ymd.day()))},
          {static_cast<std::uint16_t>(clock.hours().count()),
           static_cast<std::uint16_t>(clock.minutes().count()),
           static_cast<std::uint16_t>(clock.seconds().count())},
          static_cast<int>(clock.subseconds().count())};
}

}  // namespace

std::string IsoTime(std::int64_t unixMs) {
  const Civil civil = CivilOf(unixMs);
  // Zero padding keeps the fields at fixed width: 0 gives "1970-01-01T00:00:00.000Z", and 7 ms are
  // written as ".007".
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03dZ",
                unsigned{civil.date.year}, unsigned{civil.date.month}, unsigned{civil.date.day},
                unsigned{civil.clock.hour}, unsigned{civil.clock.minute},
                unsigned{civil.clock.second}, civil.millis);
  return text;
}

// The target comes as a parameter because a precognition deal still holds 0 when the record is
// made.
TrialRecord RecordOf(const Plan& plan, const OpenTrial& trial, int target, char answer,
                     std::int64_t elapsedMs) {
  const Civil start = CivilOf(trial.deal.createdMs);
  // The plan and the deal hold the line's digits; the record takes their values.
  TrialRecord record;
  record.targetPlace = target;
  record.answer = NumberOfCode(answer, kPlaceCount);
  record.outcome = record.targetPlace == record.answer ? Outcome::Hit : Outcome::Miss;
  record.colourCode = plan.colour;
  for (std::size_t place = 0; place < record.placeSymbols.size(); ++place) {
    record.placeSymbols[place] = NumberOfCode(trial.deal.places[place], kPlaceCount);
  }
  record.soundMode = NumberOfCode(plan.sound, kModeCount);
  record.visualMode = NumberOfCode(plan.visual, kModeCount);
  // Any code other than clairvoyance's is recorded as precognition.
  record.testType = plan.testType == CodeOf(TestType::Clairvoyance) ? TestType::Clairvoyance
                                                                   : TestType::Precognition;
  // Date and start are those of the deal, so a trial answered after midnight keeps the day it was
  // dealt on.
  record.trialDate = start.date;
  record.startTime = start.clock;
  // Counted from the same createdMs as startTime, so the line's seconds fit the start it shows.
  record.elapsedSeconds = ScreenSeconds(trial.deal.createdMs, elapsedMs);
  record.fileStem = ParticipantStem(trial.participant);
  return record;
}

// Runs inside the store's transaction. TransactionSteps::Answer deals with 'Q' before it calls the
// scorer, so the answer here is a place digit.
ScoredTrial ScoreTrial(const Plan& plan, const OpenTrial& trial, const AnswerGiven& given,
                       UniformDraw draw) {
  ScoredTrial scored;
  // A target drawn at the deal must be kept, since its commitment was made from it; 0 means none
  // was drawn yet.
  scored.target = trial.deal.target != 0 ? trial.deal.target : DrawTarget(draw);
  scored.nonceHex = trial.deal.nonceHex;
  // Compares characters: target 3 is a hit for the answer '3'.
  scored.hit = given.answer == static_cast<char>('0' + scored.target);
  scored.line = FormatTrial(RecordOf(plan, trial, scored.target, given.answer, given.elapsedMs));
  const std::string places(trial.deal.places.begin(), trial.deal.places.end());
  // ordered_json writes the keys in the order given here, so reordering them changes the entry's
  // bytes. StudyStore::HitsInLogOrder reads "hit" back by name, and an entry without that key
  // counts as a miss. "elapsed_ms" is the client's figure, "server_elapsed_ms" the difference of
  // two server times.
  nlohmann::ordered_json entry = {
      {"participant", trial.participant},
      {"run", trial.run},
      {"index", trial.index},
      {"test_type", std::string(1, plan.testType)},
      {"places", places},
      {"target", scored.target},
      {"answer", given.answer - '0'},
      {"hit", scored.hit},
      {"elapsed_ms", given.elapsedMs},
      {"time", IsoTime(trial.deal.createdMs)},
      {"server_elapsed_ms", given.answeredMs - trial.deal.createdMs},
      {"commitment", trial.deal.commitmentHex.empty() ? nlohmann::ordered_json(nullptr)
                                                      : nlohmann::ordered_json(trial.deal.commitmentHex)},
      {"nonce", trial.deal.nonceHex.empty() ? nlohmann::ordered_json(nullptr)
                                            : nlohmann::ordered_json(trial.deal.nonceHex)},
      {"line", scored.line}};
  scored.entry = entry.dump();
  return scored;
}

}  // namespace morvane::study
