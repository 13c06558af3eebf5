// The study's trial source: each trial dealt, committed to, scored and stored by a study's
// server, checked here before the screen shows its outcome, with a receipt kept for it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "participant/http_client.h"
#include "participant/log_witness.h"
#include "participant/receipts.h"
#include "participant/study_protocol.h"
#include "testrun/trial_source.h"

namespace morvane::participant {

// How a study session ends early. The message has gone to the diagnostics stream first.
enum class StudyExit : int {
  Unreachable = 4,  // no reply, a refusal, or a reply outside the protocol
  Unverified = 6,   // a reply that does not hold: a commitment that does not open, a line
                    // that disagrees with the trial shown
};

// One `study` line of the event log: its words after the event's name.
using StudyNote = std::function<void(std::string_view)>;

class StudyTrialSource final : public TrialSource {
 public:
  // `studyUrl` is the address as given, for messages and receipts. The participant enrols at
  // the first run. Each answered trial gives `note` "answer ENTRY LINE"; a Q gives "quit", a
  // participant with no run left "done"; a request sent again "resend PATH after 503" or
  // "resend PATH after no reply", a deal that finds its trial still open "resume TRIAL"; the
  // log's checks at a run's end give "key ...",
  // "checkpoint ...", "consistency ..." and "receipt ..." notes. Faults are written to
  // `diagnostics` and end the program with a StudyExit code. The receipts and the kept
  // checkpoint go into the two files named.
  StudyTrialSource(HttpClient& client, std::string studyUrl, StudyNote note,
                   std::ostream& diagnostics, std::string receiptsFile = std::string(kReceiptsFileName),
                   std::string keptLogFile = std::string(kKeptLogFileName));

  // Enrols on the first call; every run then goes by the plan's settings.
  [[nodiscard]] RunPlan BeginRun(const Settings& settings) override;
  // Asks the server for the next trial; nothing once it has no run left for the participant.
  [[nodiscard]] std::optional<PlaceSymbols> Deal(Platform& platform) override;
  // Sends the answer, checks what the server stored and keeps its receipt.
  [[nodiscard]] std::optional<int> Answer(Platform& platform, GivenAnswer answer) override;
  // Appends the server's line to the local record, under the record's own file stem.
  [[nodiscard]] AppendResult Record(const TrialRecord& trial) override;
  // When the run gave receipts the log has not been checked for: fetches the latest checkpoint
  // that covers them, checks its signature against the study's key (its origin the plan's, and
  // the key the one kept from before), its consistency with the checkpoint kept from before,
  // and each receipt's entry and inclusion proof; keeps the checkpoint. Each outcome is noted;
  // any that does not hold then stops with Unverified.
  void EndRun(Platform& platform) override;

  // How long a run's end waits for a checkpoint that covers its last receipt.
  static constexpr std::chrono::milliseconds kCheckpointWait{5'000};

  [[nodiscard]] const std::optional<Enrolment>& Participant() const { return enrolment_; }

 private:
  [[noreturn]] void Stop(StudyExit exit, const std::string& message);
  // Whether a request is sent again while its outcome is not known.
  enum class Resending { Never, WhileOutcomeUnknown };
  // The reply to a request; stops with Unreachable when none came. WhileOutcomeUnknown sends
  // it again, within kResendLimits, after a 503 or after a sending that got no reply, noting
  // each; a 503 is then never returned.
  [[nodiscard]] HttpReply Exchange(HttpMethod method, std::string_view path, std::string_view body,
                                   std::string_view what, Resending resending = Resending::Never);
  // The reply's fields; stops with Unreachable when they are not the protocol's.
  template <typename T>
  [[nodiscard]] T FieldsOf(Parsed<T> parsed);
  // The body of a GET that must succeed with 200.
  [[nodiscard]] std::string Fetch(const std::string& path, std::string_view what);
  // The log's entry N, its bytes without the line end.
  [[nodiscard]] std::string FetchEntry(std::uint64_t entry);
  // The study's verifier key, held to the plan's origin and to the key kept from before.
  void LearnKey(std::vector<std::string>& faults);
  // The latest checkpoint once it covers `entry`, its signature verified, or its fault.
  [[nodiscard]] std::optional<KeptLog> LatestCheckpoint(std::uint64_t entry, std::vector<std::string>& faults);

  HttpClient& client_;
  std::string studyUrl_;
  StudyNote note_;
  std::ostream& diagnostics_;
  std::string receiptsFile_;
  std::string keptLogFile_;
  std::vector<HeldReceipt> held_;  // this session's receipts, in order
  std::size_t checkedReceipts_ = 0;
  std::optional<KeptLog> kept_;  // the study's key and the last checkpoint verified
  std::optional<Enrolment> enrolment_;
  RunPlan plan_;
  std::optional<DealtTrial> open_;       // dealt, not yet answered
  std::optional<StoredAnswer> stored_;  // answered, not yet recorded locally
};

}  // namespace morvane::participant
