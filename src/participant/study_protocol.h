// The study protocol as the participant's side reads it: the server's replies checked field by
// field, the commitment opened and the record line held against what the screen showed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "testrun/trial_source.h"

namespace morvane::participant {

// A reply read into its fields, or the sentence saying what is wrong with it.
template <typename T>
using Parsed = std::variant<T, std::string>;

// POST /api/participants: who the participant is and the plan's settings for every run.
struct Enrolment {
  std::string participant;  // as the server names it, for messages and receipts
  std::string token;        // 64 hex digits
  char testType = CodeOf(TestType::Clairvoyance);  // the record's code, read by TestTypeOf
  int runs = 1;
  int trialsPerRun = 25;
  char colour = '2', sound = '1', visual = '1';  // the record line's digits
};

// POST /api/trials: the deal of one trial.
struct DealtTrial {
  std::string trial;  // its id, as it goes into the answer's path
  int run = 0;
  int index = 0;
  PlaceSymbols places{};
  std::optional<std::string> commitment;  // 64 hex digits; none for precognition
};

// POST /api/trials/{trial}/answer: the scored trial as the server stored it.
struct StoredAnswer {
  int target = 0;
  std::optional<std::string> nonce;  // 64 hex digits
  bool hit = false;
  std::string line;  // the 43-character record line
  std::uint64_t entry = 0;
};

[[nodiscard]] Parsed<Enrolment> ParseEnrolment(std::string_view body);
[[nodiscard]] Parsed<DealtTrial> ParseDealtTrial(std::string_view body);
[[nodiscard]] Parsed<StoredAnswer> ParseStoredAnswer(std::string_view body);
// A deal's 409: the participant's trial still open, read as a new trial is, when the reply
// names one ("trial"); nothing when it names none (no run is left).
[[nodiscard]] std::optional<Parsed<DealtTrial>> ParseStillOpenTrial(std::string_view body);
// Whether a second answer's 409 says the trial's first answer was Q: the run ended, no line.
[[nodiscard]] bool IsQuitResult(std::string_view body);

// The "error" sentence of an error reply, or the body's start when it has none.
[[nodiscard]] std::string ErrorOf(std::string_view body);

// The run's settings from the plan: its test type, its colour (with the screen background
// the change-defaults screen gives that colour), its sound and picture modes and trials.
[[nodiscard]] RunPlan RunPlanOf(const Enrolment& enrolment);

// True when the commitment is the hex SHA-256 of the target place's digit followed by the
// 32 bytes of the nonce (both in hex, either case).
[[nodiscard]] bool CommitmentOpens(std::string_view commitment, int target, std::string_view nonce);

// What the participant's side knew of a trial before the server scored it.
struct TrialSeen {
  RunPlan plan;
  DealtTrial deal;
  char answer;  // '1'..'5'
  std::int64_t elapsedMillis;
};

// Nothing when the stored answer holds: a target 1..5, the hit it implies, a nonce that opens
// the commitment (clairvoyance), and a record line in the layout's form that holds this target,
// answer, outcome, deal and the plan's settings, with whole seconds of the elapsed time taken
// down or up. Otherwise the first thing that does not hold, as a sentence.
[[nodiscard]] std::optional<std::string> CheckStoredAnswer(const TrialSeen& seen,
                                                           const StoredAnswer& stored);

// The JSON body of an answer: {"answer": 1..5 or "Q", "elapsed_ms": N}.
[[nodiscard]] std::string AnswerBody(char key, std::int64_t elapsedMillis);

}  // namespace morvane::participant
