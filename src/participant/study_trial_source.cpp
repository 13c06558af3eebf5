// The study's trial source: the three requests of a trial, their checks, the receipt, the
// event-log notes and the local copy of the stored line.
#include "participant/study_trial_source.h"

#include <thread>

#include "machine/program_exit.h"
#include "participant/receipts.h"
#include "participant/resending.h"
#include "record/record_file.h"
#include "study/checkpoint.h"

namespace morvane::participant {
namespace {

// Carries a participant's session with the study server: one enrolment, then a deal, an answer and
// a local record for each trial, and at the end of a run a check of the server's signed log. Deal
// leaves the open trial for Answer; Answer leaves the stored line for Record and adds to the
// receipts that EndRun looks up in the log. Requests go out through Exchange, and a failed check
// ends the session through Stop, which throws.
constexpr int kCreated = 201;
constexpr int kOk = 200;
constexpr int kConflict = 409;
constexpr int kUnavailable = 503;

}  // namespace

StudyTrialSource::StudyTrialSource(HttpClient& client, std::string studyUrl, StudyNote note,
                                   std::ostream& diagnostics, std::string receiptsFile,
                                   std::string keptLogFile)
    : client_(client),
      studyUrl_(std::move(studyUrl)),
      note_(std::move(note)),
      diagnostics_(diagnostics),
      receiptsFile_(std::move(receiptsFile)),
      keptLogFile_(std::move(keptLogFile)) {}

// Does not return. Callers rely on that: after a Stop they read optionals and variants without
// testing them again.
void StudyTrialSource::Stop(StudyExit exit, const std::string& message) {
  diagnostics_ << "morvane-script: study " << studyUrl_ << ": " << message << '\n';
  diagnostics_.flush();
  throw ProgramExit{static_cast<int>(exit)};
}

// Sends a request until its outcome is known or the limits for resending are spent. A reply with a
// status other than 503 goes back to the caller, which has to judge it; so does a 503 under
// Resending::Never. A failure other than a missing reply stops at once.
HttpReply StudyTrialSource::Exchange(HttpMethod method, std::string_view path,
                                     std::string_view body, std::string_view what,
                                     Resending resending) {
  const std::string_view token = enrolment_ ? std::string_view(enrolment_->token) : std::string_view{};
  const auto first = std::chrono::steady_clock::now();
  for (int sendings = 1;; ++sendings) {
    HttpOutcome outcome = client_.Send(method, path, body, token);
    // The store lost its database during the commit, or the reply was lost: the same request
    // again finds out, and is kept once either way.
    const bool unknown = outcome.ok() ? outcome.reply->status == kUnavailable
                                      : outcome.kind == HttpFailure::NoReply;
    if (resending == Resending::Never || !unknown) {
      if (!outcome.ok()) Stop(StudyExit::Unreachable, std::string(what) + ": " + outcome.failure);
      return std::move(*outcome.reply);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - first);
    // The clock started before the first sending, so elapsed includes the waits. No value means
    // the limits are spent; the server's retry-after is passed on only when there was a reply to
    // carry it.
    const std::optional<std::chrono::milliseconds> wait = WaitBeforeResending(
        kResendLimits, sendings, elapsed, outcome.ok() ? outcome.reply->retryAfter : std::string());
    const std::string why = outcome.ok() ? "503" : "no reply";
    if (!wait) {
      const std::string reason = outcome.ok() ? "503 " + ErrorOf(outcome.reply->body) : outcome.failure;
      // Adding 500 before dividing rounds to the nearest second: 2,499 ms reads as 2 s, 2,500 ms
      // as 3 s.
      Stop(StudyExit::Unreachable,
           std::string(what) + ": " + reason + " (sent " + std::to_string(sendings) +
               " times in " + std::to_string((elapsed.count() + 500) / 1000) +
               " s; whether the server kept it is not known)");
    }
    note_("resend " + std::string(path) + " after " + why);
    std::this_thread::sleep_for(*wait);
  }
}

// Unwraps a parsed reply, or stops with the parser's sentence. A reply outside the protocol thus
// ends the program with the same exit as a server that cannot be reached.
template <typename T>
T StudyTrialSource::FieldsOf(Parsed<T> parsed) {
  if (std::holds_alternative<std::string>(parsed)) {
    Stop(StudyExit::Unreachable, std::get<std::string>(parsed));
  }
  return std::move(std::get<T>(parsed));
}

// Enrols on the first run only; later runs get the same plan_. The settings passed in are ignored,
// because the study's plan decides them.
RunPlan StudyTrialSource::BeginRun(const Settings&) {
  if (!enrolment_) {
    // Sent again, a lost enrolment leaves a participant without trials, nothing more.
    const HttpReply reply = Exchange(HttpMethod::Post, "/api/participants", "{}", "cannot enrol",
                                     Resending::WhileOutcomeUnknown);
    if (reply.status != kCreated) {
      Stop(StudyExit::Unreachable, "cannot enrol: " + std::to_string(reply.status) + " " + ErrorOf(reply.body));
    }
    enrolment_ = FieldsOf(ParseEnrolment(reply.body));
    plan_ = RunPlanOf(*enrolment_);
  }
  return plan_;
}

// Gives the places to show, or nothing when no run is left. New and resumed trials both meet the
// two commitment checks, which come before the places are returned and so before an answer is
// given.
std::optional<PlaceSymbols> StudyTrialSource::Deal(Platform&) {
  const HttpReply reply = Exchange(HttpMethod::Post, "/api/trials", "{}", "cannot start a trial",
                                   Resending::WhileOutcomeUnknown);
  if (reply.status == kConflict) {
    // A trial still open is the one a deal sent again opened the first time: it goes on.
    // Otherwise no run is left.
    std::optional<Parsed<DealtTrial>> stillOpen = ParseStillOpenTrial(reply.body);
    if (!stillOpen) {
      note_("done");
      return std::nullopt;
    }
    open_ = FieldsOf(std::move(*stillOpen));
    note_("resume " + open_->trial);
  } else if (reply.status != kCreated) {
    Stop(StudyExit::Unreachable,
         "cannot start a trial: " + std::to_string(reply.status) + " " + ErrorOf(reply.body));
  } else {
    open_ = FieldsOf(ParseDealtTrial(reply.body));
  }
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
  // Copied before open_ is cleared, because the receipt below takes the address of deal. Clearing
  // it here also means that one deal serves one answer.
  const DealtTrial deal = *open_;
  open_.reset();
  const std::string path = "/api/trials/" + deal.trial + "/answer";
  const HttpReply reply = Exchange(HttpMethod::Post, path, AnswerBody(answer.key, answer.elapsedMillis),
                                   "cannot send the answer of trial " + deal.trial,
                                   Resending::WhileOutcomeUnknown);
  // The division keeps the hundreds, so 200 and 204 both pass as 2. A 409 passes only when it
  // tells of an ended run without a line.
  if (answer.key == 'Q') {
    // A Q sent again finds the run it ended.
    if (reply.status / 100 != 2 && !(reply.status == kConflict && IsQuitResult(reply.body))) {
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
  // A 409 has two meanings here: the first result given again, or a refusal. If the fields cannot
  // be read it is a refusal, reported in the server's own words.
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
  // The stop comes before held_ and stored_ are filled, so an answer that failed its checks is
  // neither recorded locally nor looked up in the log.
  if (fault) {
    note_("unverified " + std::to_string(stored.entry) + " " + *fault);
    Stop(StudyExit::Unverified, "trial " + deal.trial + " (entry " + std::to_string(stored.entry) +
                                    "): " + *fault);
  }
  note_("answer " + std::to_string(stored.entry) + " " + stored.line);
  std::string places;
  for (const int symbol : deal.places) places += static_cast<char>('0' + symbol);
  held_.push_back({stored.entry, stored.line, places, stored.target, answer.key});
  stored_ = stored;
  return stored.target;
}

// Has to follow an Answer that returned a target, which fills stored_ with a line whose form has
// been checked. Of the trial passed in, only fileStem is used.
AppendResult StudyTrialSource::Record(const TrialRecord& trial) {
  // The server's line is the trial; the local copy keeps the record's own name in its last
  // columns, as every line of a record file does, so that the analysis screens read it.
  const ParsedTrial parsed = ParseTrial(stored_->line);
  stored_.reset();
  TrialRecord local = parsed.trial;
  local.fileStem = trial.fileStem;
  return AppendTrial(local);
}

std::string StudyTrialSource::Fetch(const std::string& path, std::string_view what) {
  const HttpReply reply = Exchange(HttpMethod::Get, path, {}, what);
  if (reply.status != kOk) {
    Stop(StudyExit::Unreachable,
         std::string(what) + ": " + std::to_string(reply.status) + " " + ErrorOf(reply.body));
  }
  return reply.body;
}

// The end is exclusive: entry 4 is asked for as start=4 and end=5.
std::string StudyTrialSource::FetchEntry(std::uint64_t entry) {
  const std::string number = std::to_string(entry);
  std::string body = Fetch("/api/entries?start=" + number + "&end=" + std::to_string(entry + 1),
                           "cannot read entry " + number + " of the log");
  // One entry a line, each ended by its LF; an entry holding LFs comes alone.
  if (body.empty() || body.back() != '\n') {
    Stop(StudyExit::Unreachable, "entry " + number + " of the log came without its line end");
  }
  body.pop_back();
  return body;
}

// Sets kept_ when the key is accepted; otherwise adds a fault and leaves kept_ empty, so EndRun
// must look at the faults before using it.
void StudyTrialSource::LearnKey(std::vector<std::string>& faults) {
  std::string keyText = Fetch("/api/key", "cannot read the study's key");
  if (!keyText.empty() && keyText.back() == '\n') keyText.pop_back();
  const std::optional<study::VerifierKey> key = study::ParseVerifierKey(keyText);
  if (!key) Stop(StudyExit::Unreachable, "the study's key is not a verifier key");
  const std::string origin = study::StudyOrigin(FetchEntry(0));
  if (key->origin != origin) {
    faults.push_back("the study's key is for " + key->origin + ", not for this study's plan");
    note_("key refused " + faults.back());
    return;
  }
  std::optional<KeptLog> before = ReadKeptLog(keptLogFile_);
  if (before && before->key.origin == origin) {
    // For the same origin, the key kept from before must be equal in full. Another key is a fault,
    // not an update, and the kept file stays as it is.
    if (before->key != *key) {
      faults.push_back("the study's key is not the one kept in " + keptLogFile_ +
                       ": the log is signed by another key");
      note_("key refused " + faults.back());
      return;
    }
    // Takes over the earlier checkpoint too, so EndRun can check that the log has only grown
    // since. A key first seen gets an empty note, and EndRun skips that check.
    kept_ = std::move(before);
  } else {
    // Another study's, or none: this study's key is taken as first seen.
    kept_ = KeptLog{*key, keyText, {}, {}};
  }
  note_("key " + keyText);
}

// Polls until a verified checkpoint covers the entry. One that fails verification is a fault at
// once; one that is merely too small is asked for again until the deadline.
std::optional<KeptLog> StudyTrialSource::LatestCheckpoint(std::uint64_t entry,
                                                          std::vector<std::string>& faults) {
  // The server signs a checkpoint within a second of a stored trial.
  constexpr std::chrono::milliseconds kPoll{100};
  const auto deadline = std::chrono::steady_clock::now() + kCheckpointWait;
  for (;;) {
    std::string note = Fetch("/api/checkpoint", "cannot read the log's checkpoint");
    const study::CheckpointCheck check = study::VerifyCheckpoint(note, kept_->key);
    if (!check.checkpoint) {
      faults.push_back("the log's checkpoint does not hold: " + check.problem);
      note_("checkpoint refused " + faults.back());
      return std::nullopt;
    }
    // Entries count from 0, so a log of size 5 holds 0 to 4: entry 5 needs a size of at least 6.
    if (check.checkpoint->size > entry) {
      note_("checkpoint " + std::to_string(check.checkpoint->size) + " verified");
      return KeptLog{kept_->key, kept_->keyText, std::move(note), *check.checkpoint};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      faults.push_back("no checkpoint came within " + std::to_string(kCheckpointWait.count()) +
                       " ms that holds entry " + std::to_string(entry) + ": the latest has " +
                       std::to_string(check.checkpoint->size) + " entries");
      note_("checkpoint refused " + faults.back());
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

// Collects faults instead of stopping at the first, so each receipt checked gets its note; the
// stop comes after them. Nothing is written to the kept file before then.
void StudyTrialSource::EndRun(Platform&) {
  // Nothing new since the last full check, as when a run was quit before its first answer.
  if (checkedReceipts_ == held_.size()) return;
  std::vector<std::string> faults;
  if (!kept_) LearnKey(faults);
  std::optional<KeptLog> latest;
  if (faults.empty()) latest = LatestCheckpoint(held_.back().entry, faults);
  if (latest && !kept_->checkpointNote.empty()) {
    const study::Checkpoint& from = kept_->checkpoint;
    const study::Checkpoint& to = latest->checkpoint;
    std::string proof;
    // A proof is fetched only when the log has grown. With equal or smaller sizes CheckConsistency
    // gets an empty proof and judges from the two checkpoints.
    if (from.size < to.size) {
      proof = Fetch("/api/consistency?from=" + std::to_string(from.size) + "&to=" +
                        std::to_string(to.size),
                    "cannot read the log's consistency proof");
    }
    const std::string sizes = std::to_string(from.size) + " " + std::to_string(to.size);
    if (const std::optional<std::string> fault = CheckConsistency(proof, from, to)) {
      faults.push_back(*fault);
      note_("consistency " + sizes + " refused " + *fault);
    } else {
      note_("consistency " + sizes + " verified");
    }
  }
  if (latest) {
    // Every receipt of the session, earlier runs' too: a later tree must still hold them.
    for (const HeldReceipt& receipt : held_) {
      const std::string number = std::to_string(receipt.entry);
      const std::string bytes = FetchEntry(receipt.entry);
      std::optional<std::string> fault = CheckEntry(bytes, receipt);
      if (!fault) {
        const std::string proof =
            Fetch("/api/proof?entry=" + number + "&size=" + std::to_string(latest->checkpoint.size),
                  "cannot read the inclusion proof of entry " + number);
        fault = CheckInclusion(proof, bytes, receipt.entry, latest->checkpoint);
      }
      if (fault) {
        faults.push_back(*fault);
        note_("receipt " + number + " refused " + *fault);
      } else {
        note_("receipt " + number + " included " + std::to_string(latest->checkpoint.size));
      }
    }
  }
  if (!faults.empty()) Stop(StudyExit::Unverified, "the study's log does not hold: " + faults.front());
  // Kept only once everything held: the next checkpoint is checked against this one.
  kept_ = std::move(latest);
  WriteKeptLog(*kept_, keptLogFile_);
  // Set last: Stop throws, so the count moves on only after the checks have held. The next EndRun
  // returns early unless Answer has added a receipt.
  checkedReceipts_ = held_.size();
}

}  // namespace morvane::participant
