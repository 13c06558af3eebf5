// The steps of a store's transaction: refusals first, in the protocol's order, then the answers'
// entries in the order of the log with the end rule read at each look.
#include "study/trial_steps.h"

namespace morvane::study {

bool TransactionSteps::AddParticipant(const NewParticipant& request, ParticipantAdded& result) {
  result = {};
  bool ended = false;
  if (!queries_.ReadEnded(ended)) return false;
  ended_ = ended_ || ended;
  if (ended) {
    result.status = StoreStatus::Ended;
    return true;
  }
  if (!queries_.AddParticipant(request, result.participant)) return false;
  result.status = StoreStatus::Done;
  return true;
}

bool TransactionSteps::OpenTrial(const NewTrial& request, TrialOpened& result) {
  result = {};
  std::optional<ParticipantState> participant;
  bool ended = false;
  if (!queries_.FindParticipant(request.tokenHash, participant, ended)) return false;
  ended_ = ended_ || ended;
  if (!participant) {
    result.status = StoreStatus::Unauthorized;
    return true;
  }
  result.participant = participant->id;
  if (ended) {
    result.status = StoreStatus::Ended;
    return true;
  }
  if (participant->trialOpen) {
    result.status = StoreStatus::Conflict;
    // The participant's own trial, as dealt to them before: its target and nonce stay here.
    std::optional<ParticipantState> holder;
    std::optional<TrialFound> open;
    bool endedNow = false;
    if (!queries_.FindTrialOf(request.tokenHash, participant->openTrial, holder, open, endedNow)) {
      return false;
    }
    if (open && open->state == TrialState::Open) {
      result.trial = open->open.trial;
      result.run = open->open.run;
      result.index = open->open.index;
      result.stillOpen = open->open.deal;
    }
    return true;
  }
  if (participant->run > request.runsPerParticipant) {
    result.status = StoreStatus::Conflict;
    return true;
  }
  result.run = participant->run;
  result.index = participant->doneInRun + 1;
  if (!queries_.AddTrial(participant->id, result.run, result.index, request.deal, result.trial)) {
    return false;
  }
  result.status = StoreStatus::Done;
  return true;
}

bool TransactionSteps::Answer(const NewAnswer& request, const Scorer& scorer,
                              AnswerStored& result) {
  result = {};
  std::optional<ParticipantState> participant;
  std::optional<TrialFound> found;
  bool ended = false;
  if (!queries_.FindTrialOf(request.tokenHash, request.trial, participant, found, ended)) {
    return false;
  }
  ended_ = ended_ || ended;
  if (!participant) {
    result.status = StoreStatus::Unauthorized;
    return true;
  }
  if (!found) {
    result.status = StoreStatus::NotFound;
    return true;
  }
  if (found->state != TrialState::Open) {
    // The first result stands: given again, never changed.
    result.status = StoreStatus::Conflict;
    result.quit = found->state == TrialState::Quit;
    if (!result.quit) {
      result.scored.target = found->open.deal.target;
      result.scored.nonceHex = found->open.deal.nonceHex;
      result.scored.hit = found->hit;
      result.scored.line = found->line;
      result.entry = found->entry;
    }
    return true;
  }
  if (const auto first = keptByTrial_.find(request.trial); first != keptByTrial_.end()) {
    // Answered earlier in this transaction: that answer's result, once it has its entry.
    seconds_.emplace_back(&result, first->second);
    return true;
  }
  if (ended && request.given.answer != 'Q') {
    result.status = StoreStatus::Ended;
    return true;
  }
  if (request.given.answer == 'Q') {
    if (!queries_.QuitRun(found->open)) return false;
    result.status = StoreStatus::Done;
    result.quit = true;
    result.runEnded = true;
    return true;
  }
  KeptAnswer kept;
  kept.open = found->open;
  kept.given = request.given;
  kept.scored = scorer(found->open, request.given);
  kept.endsRun = found->open.index >= request.trialsPerRun;
  keptByTrial_.emplace(request.trial, kept_.size());
  kept_.push_back(std::move(kept));
  keptResults_.push_back(&result);
  return true;
}

bool TransactionSteps::Append() {
  appended_ = 0;
  if (!kept_.empty()) {
    LogHead head;
    if (!queries_.TakeHead(kept_, head)) return false;
    bool ended = head.ended;
    std::string hits;
    bool hitsRead = false;
    std::string hitsHere;  // of the answers taken so far in this transaction
    for (std::size_t at = 0; at < kept_.size(); ++at) {
      AnswerStored& result = *keptResults_[at];
      if (ended) {
        result = {};
        result.status = StoreStatus::Ended;
        continue;
      }
      // Nothing is taken after the end, so the answers taken are the first ones.
      KeptAnswer& kept = kept_[at];
      kept.entry = head.size + appended_;
      ++appended_;
      hitsHere.push_back(kept.scored.hit ? '1' : '0');
      // Entry 0 is the plan: with entry N stored the log holds N trials.
      if (rule_.readsAt && rule_.readsAt(kept.entry)) {
        if (!hitsRead) {
          if (!queries_.CommittedHits(hits)) return false;
          if (hits.size() + 1 != head.size) return false;
          hitsRead = true;
        }
        ended = rule_.ends(hits + hitsHere);
      }
      result.status = StoreStatus::Done;
      result.runEnded = kept.endsRun;
      result.scored = kept.scored;
      result.entry = kept.entry;
    }
    // Called even when none was taken, so that a store that wrote ahead can take it back.
    if (!queries_.WriteAnswers(std::span(kept_.data(), appended_), {head.size + appended_, ended})) {
      return false;
    }
    ended_ = ended_ || ended;
  }
  for (auto& [second, first] : seconds_) {
    const AnswerStored& firstResult = *keptResults_[first];
    *second = firstResult;
    if (firstResult.status == StoreStatus::Done) second->status = StoreStatus::Conflict;
  }
  return true;
}

std::vector<std::uint64_t> TransactionSteps::StoredEntries() const {
  std::vector<std::uint64_t> entries;
  for (std::size_t at = 0; at < appended_; ++at) entries.push_back(kept_[at].entry);
  return entries;
}

}  // namespace morvane::study
