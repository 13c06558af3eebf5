// The decisions every store makes alike inside its transaction: what an unknown token, an open or
// answered trial, a second answer and an ended study get, and when the end rule ends the study.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "study/study_store.h"

namespace morvane::study {

// A participant's row as the transaction holds it.
struct ParticipantState {
  std::int64_t id = 0;
  std::uint32_t run = 0;        // 1-based: the run under way, past the last when all are done
  std::uint32_t doneInRun = 0;  // trials answered in it
  bool trialOpen = false;
  std::int64_t openTrial = 0;  // the open trial's id while trialOpen
};

enum class TrialState { Open, Answered, Quit };

// A trial of a participant as stored; for an answered one, its first result.
struct TrialFound {
  OpenTrial open;
  TrialState state = TrialState::Open;
  bool hit = false;
  std::string line;
  std::uint64_t entry = 0;
};

// The log as a transaction finds it once it holds the log's head.
struct LogHead {
  std::uint64_t size = 0;  // entries, the plan's included
  bool ended = false;
};

// An answer scored inside the transaction, written once it has its entry.
struct KeptAnswer {
  OpenTrial open;
  AnswerGiven given;
  ScoredTrial scored;
  bool endsRun = false;
  std::uint64_t entry = 0;
};

// What a store gives the steps: its queries, inside one open transaction. Each returns false
// when a statement failed; the store then rolls the whole transaction back.
class StoreQueries {
 public:
  virtual ~StoreQueries() = default;
  // Whether the study has ended, as committed.
  [[nodiscard]] virtual bool ReadEnded(bool& ended) = 0;
  [[nodiscard]] virtual bool AddParticipant(const NewParticipant& request,
                                            std::int64_t& participant) = 0;
  // The participant holding the token's hash, held by this transaction until it ends (empty
  // when no one holds it), and whether the study has ended, as committed.
  [[nodiscard]] virtual bool FindParticipant(const std::string& tokenHash,
                                             std::optional<ParticipantState>& found,
                                             bool& ended) = 0;
  // As FindParticipant, and that participant's trial `trial` (empty when it has none such).
  [[nodiscard]] virtual bool FindTrialOf(const std::string& tokenHash, std::int64_t trial,
                                         std::optional<ParticipantState>& participant,
                                         std::optional<TrialFound>& found, bool& ended) = 0;
  // Opens a trial as the participant's `run` and `index`; its id in `trial`.
  [[nodiscard]] virtual bool AddTrial(std::int64_t participant, std::uint32_t run,
                                      std::uint32_t index, const TrialDeal& deal,
                                      std::int64_t& trial) = 0;
  // Quits the open trial and moves its participant on to the next run.
  [[nodiscard]] virtual bool QuitRun(const OpenTrial& open) = 0;
  // Takes the log's head, which no other transaction appends to until this one ends. `coming`
  // are the answers that may take entries after it, which a store may write ahead of the head.
  [[nodiscard]] virtual bool TakeHead(std::span<const KeptAnswer> coming, LogHead& head) = 0;
  // The hits of the trials the log holds as committed, in its order ('1' a hit, '0' a miss).
  [[nodiscard]] virtual bool CommittedHits(std::string& hits) = 0;
  // Writes the answers, whose entries follow the head taken in order, their trials, their
  // participants' progress, the entries' tree nodes, and the new head. The answers are the
  // first of those TakeHead was told of; none of the rest may stay written.
  [[nodiscard]] virtual bool WriteAnswers(std::span<const KeptAnswer> answers,
                                          const LogHead& newHead) = 0;
};

// One transaction's requests, decided in the order given. The results are filled where the
// caller keeps them, and hold only once the transaction commits; a step that returns false
// leaves the transaction to be rolled back, with every result of it void.
class TransactionSteps {
 public:
  TransactionSteps(StoreQueries& queries, const EndRule& rule) : queries_(queries), rule_(rule) {}

  [[nodiscard]] bool AddParticipant(const NewParticipant& request, ParticipantAdded& result);
  [[nodiscard]] bool OpenTrial(const NewTrial& request, TrialOpened& result);
  // A scored answer's result is complete only after Append; `result` must live until then.
  [[nodiscard]] bool Answer(const NewAnswer& request, const Scorer& scorer, AnswerStored& result);
  // Once, after the requests: gives the scored answers their entries in order until the end
  // rule ends the study (those after are refused as ended, nothing of them written), and
  // gives a second answer within the transaction the first's result.
  [[nodiscard]] bool Append();
  // The entries this transaction stored, in order.
  [[nodiscard]] std::vector<std::uint64_t> StoredEntries() const;
  // Whether the study has ended as this transaction leaves it.
  [[nodiscard]] bool Ended() const { return ended_; }

 private:
  StoreQueries& queries_;
  const EndRule& rule_;
  std::vector<KeptAnswer> kept_;
  std::vector<AnswerStored*> keptResults_;
  std::unordered_map<std::int64_t, std::size_t> keptByTrial_;
  // Second answers within the transaction, each with the index of its first in kept_.
  std::vector<std::pair<AnswerStored*, std::size_t>> seconds_;
  std::size_t appended_ = 0;
  bool ended_ = false;
};

}  // namespace morvane::study
