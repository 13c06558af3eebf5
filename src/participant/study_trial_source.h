// The study's trial source: each trial dealt, committed to, scored and stored by a study's
// server, checked here before the screen shows its outcome, with a receipt kept for it.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "participant/http_client.h"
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
  // participant with no run left "done". Faults are written to `diagnostics` and end the
  // program with a StudyExit code.
  StudyTrialSource(HttpClient& client, std::string studyUrl, StudyNote note,
                   std::ostream& diagnostics, std::string receiptsFile = std::string(kReceiptsFileName));

  // Enrols on the first call; every run then goes by the plan's settings.
  [[nodiscard]] RunPlan BeginRun(const Settings& settings) override;
  // Asks the server for the next trial; nothing once it has no run left for the participant.
  [[nodiscard]] std::optional<PlaceSymbols> Deal(Platform& platform) override;
  // Sends the answer, checks what the server stored and keeps its receipt.
  [[nodiscard]] std::optional<int> Answer(Platform& platform, GivenAnswer answer) override;
  // Appends the server's line to the local record, under the record's own file stem.
  [[nodiscard]] AppendResult Record(const TrialRecord& trial) override;

  [[nodiscard]] const std::optional<Enrolment>& Participant() const { return enrolment_; }

 private:
  [[noreturn]] void Stop(StudyExit exit, const std::string& message);
  // The reply to a request; stops with Unreachable when none came.
  [[nodiscard]] HttpReply Exchange(HttpMethod method, std::string_view path, std::string_view body,
                                   std::string_view what);
  // The reply's fields; stops with Unreachable when they are not the protocol's.
  template <typename T>
  [[nodiscard]] T FieldsOf(Parsed<T> parsed);

  HttpClient& client_;
  std::string studyUrl_;
  StudyNote note_;
  std::ostream& diagnostics_;
  std::string receiptsFile_;
  std::optional<Enrolment> enrolment_;
  RunPlan plan_;
  std::optional<DealtTrial> open_;       // dealt, not yet answered
  std::optional<StoredAnswer> stored_;  // answered, not yet recorded locally
};

}  // namespace morvane::participant
