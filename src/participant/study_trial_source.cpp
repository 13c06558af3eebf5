// The study's trial source: the three requests of a trial, their checks, the receipt, the
// event-log notes and the local copy of the stored line.
#include "participant/study_trial_source.h"

#include "machine/program_exit.h"
#include "participant/receipts.h"
#include "record/record_file.h"

namespace morvane::participant {
namespace {

constexpr int kCreated = 201;
constexpr int kOk = 200;
constexpr int kConflict = 409;

}  // namespace

StudyTrialSource::StudyTrialSource(HttpClient& client, std::string studyUrl, StudyNote note,
                                   std::ostream& diagnostics, std::string receiptsFile)
    : client_(client),
      studyUrl_(std::move(studyUrl)),
      note_(std::move(note)),
      diagnostics_(diagnostics),
      receiptsFile_(std::move(receiptsFile)) {}

void StudyTrialSource::Stop(StudyExit exit, const std::string& message) {
  diagnostics_ << "morvane-script: study " << studyUrl_ << ": " << message << '\n';
  diagnostics_.flush();
  throw ProgramExit{static_cast<int>(exit)};
}

HttpReply StudyTrialSource::Exchange(HttpMethod method, std::string_view path,
                                     std::string_view body, std::string_view what) {
  const std::string_view token = enrolment_ ? std::string_view(enrolment_->token) : std::string_view{};
  HttpOutcome outcome = client_.Send(method, path, body, token);
  if (!outcome.ok()) Stop(StudyExit::Unreachable, std::string(what) + ": " + outcome.failure);
  return std::move(*outcome.reply);
}

template <typename T>
T StudyTrialSource::FieldsOf(Parsed<T> parsed) {
  if (std::holds_alternative<std::string>(parsed)) {
    Stop(StudyExit::Unreachable, std::get<std::string>(parsed));
  }
  return std::move(std::get<T>(parsed));
}

RunPlan StudyTrialSource::BeginRun(const Settings&) {
  if (!enrolment_) {
    const HttpReply reply = Exchange(HttpMethod::Post, "/api/participants", "{}", "cannot enrol");
    if (reply.status != kCreated) {
      Stop(StudyExit::Unreachable, "cannot enrol: " + std::to_string(reply.status) + " " + ErrorOf(reply.body));
    }
    enrolment_ = FieldsOf(ParseEnrolment(reply.body));
    plan_ = RunPlanOf(*enrolment_);
  }
  return plan_;
}

std::optional<PlaceSymbols> StudyTrialSource::Deal(Platform&) {
  const HttpReply reply = Exchange(HttpMethod::Post, "/api/trials", "{}", "cannot start a trial");
  if (reply.status == kConflict) {
    // Every trial dealt here is answered before the next: the conflict is the end of the runs.
    note_("done");
    return std::nullopt;
  }
  if (reply.status != kCreated) {
    Stop(StudyExit::Unreachable,
         "cannot start a trial: " + std::to_string(reply.status) + " " + ErrorOf(reply.body));
  }
  open_ = FieldsOf(ParseDealtTrial(reply.body));
  if (TestTypeOf(plan_.testType) == TestType::Precognition && open_->commitment) {
    // A target drawn before the answer is not precognition, whatever else holds.
    Stop(StudyExit::Unverified, "the precognition trial " + open_->trial +
                                    " came with a commitment: its target was drawn before the answer");
  }
  if (TestTypeOf(plan_.testType) == TestType::Clairvoyance && !open_->commitment) {
    Stop(StudyExit::Unverified,
         "the clairvoyance trial " + open_->trial + " came without a commitment to its target");
  }
  return open_->places;
}

std::optional<int> StudyTrialSource::Answer(Platform&, GivenAnswer answer) {
  const DealtTrial deal = *open_;
  open_.reset();
  const std::string path = "/api/trials/" + deal.trial + "/answer";
  const HttpReply reply = Exchange(HttpMethod::Post, path, AnswerBody(answer.key, answer.elapsedMillis),
                                   "cannot send the answer of trial " + deal.trial);
  if (answer.key == 'Q') {
    if (reply.status / 100 != 2) {
      Stop(StudyExit::Unreachable, "the stop after trial " + deal.trial + " was refused: " +
                                       std::to_string(reply.status) + " " + ErrorOf(reply.body));
    }
    note_("quit");
    return std::nullopt;
  }
  // A second sending, after a connection lost under the first, gets the first result.
  if (reply.status != kOk && reply.status != kConflict) {
    Stop(StudyExit::Unreachable, "the answer of trial " + deal.trial + " was refused: " +
                                     std::to_string(reply.status) + " " + ErrorOf(reply.body));
  }
  Parsed<StoredAnswer> parsed = ParseStoredAnswer(reply.body);
  if (reply.status == kConflict && std::holds_alternative<std::string>(parsed)) {
    Stop(StudyExit::Unreachable,
         "the answer of trial " + deal.trial + " was refused: 409 " + ErrorOf(reply.body));
  }
  const StoredAnswer stored = FieldsOf(std::move(parsed));
  const std::optional<std::string> fault =
      CheckStoredAnswer({plan_, deal, answer.key, answer.elapsedMillis}, stored);
  // Kept whatever the checks found: a receipt that does not hold is the evidence of it.
  KeepReceipt({studyUrl_, enrolment_->participant, &deal, answer.key, answer.elapsedMillis, &stored,
               fault},
              receiptsFile_);
  if (fault) {
    note_("unverified " + std::to_string(stored.entry) + " " + *fault);
    Stop(StudyExit::Unverified, "trial " + deal.trial + " (entry " + std::to_string(stored.entry) +
                                    "): " + *fault);
  }
  note_("answer " + std::to_string(stored.entry) + " " + stored.line);
  stored_ = stored;
  return stored.target;
}

AppendResult StudyTrialSource::Record(const TrialRecord& trial) {
  // The server's line is the trial; the local copy keeps the record's own name in its last
  // columns, as every line of a record file does, so that the analysis screens read it.
  const ParsedTrial parsed = ParseTrial(stored_->line);
  stored_.reset();
  TrialRecord local = parsed.trial;
  local.fileStem = trial.fileStem;
  return AppendTrial(local);
}

}  // namespace morvane::participant
