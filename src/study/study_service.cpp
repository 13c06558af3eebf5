// The study's operations: the deal drawn here, the store asked to keep it, the answer scored
// inside the store's transaction.
#include "study/study_service.h"

#include <sodium.h>

#include <algorithm>

#include "study/study_results.h"
#include "study/trial_entry.h"

namespace morvane::study {

// The end rule is derived from `plan_`, not from the parameter `plan`, which has already been
// moved from by the time the body runs.
StudyService::StudyService(Plan plan, StudyStore& store, UniformDraw draw)
    : plan_(std::move(plan)), store_(store), draw_(draw) {
  // libsodium must be initialised before its other functions are used; the function-local static
  // runs this once per process, however many services are built.
  [[maybe_unused]] static const int ready = sodium_init();
  store_.UseEndRule(EndRuleOf(plan_));
}

Stopping StudyService::CurrentStopping() { return ReadStoppingRule(plan_, store_.HitsInLogOrder()); }

std::string StudyService::Results() {
  // The counts first: a trial stored between the reads is then in the lines, never missing.
  const Stopping stopping = CurrentStopping();
  const std::uint64_t participants = store_.ParticipantCount();
  // While this holds, ResultsJson returns before it looks at the lines, so an empty list spares
  // the read of every stored trial. Its test there is the same one and the two must change
  // together.
  const bool hidden = plan_.blind && !stopping.Ended();
  return ResultsJson(plan_, hidden ? std::vector<StoredLine>{} : store_.LinesByParticipant(),
                     stopping, participants);
}

void StudyService::Register(std::int64_t nowMs, std::function<void(Registered)> done) {
  // An early refusal, with `done` run on the caller's thread before this returns.
  // TransactionSteps::AddParticipant reads the end again inside the transaction, for a study that
  // ends in between.
  if (store_.Ended()) return done({StoreStatus::Ended, 0, {}});
  std::string token = DrawTokenHex();
  // The hash must be taken before the token is moved into the completion below.
  NewParticipant request{TokenHashHex(token), nowMs};
  store_.AddParticipant(std::move(request),
                        [token = std::move(token), done = std::move(done)](ParticipantAdded added) {
                          // The token is handed over only once its hash is committed; under
                          // another status it stays empty.
                          done({added.status, added.participant,
                                added.status == StoreStatus::Done ? token : std::string()});
                        });
}

void StudyService::Deal(std::string_view token, std::int64_t nowMs,
                        std::function<void(Dealt)> done) {
  if (store_.Ended()) {
    TrialOpened ended;
    ended.status = StoreStatus::Ended;
    return done({ended, {}});
  }
  TrialDeal deal;
  deal.places = DrawPlaces(draw_);
  deal.createdMs = nowMs;
  // Only clairvoyance fixes its target before the answer. Otherwise `target` stays 0, which tells
  // ScoreTrial to draw it later.
  if (plan_.testType == CodeOf(TestType::Clairvoyance)) {
    deal.target = DrawTarget(draw_);
    deal.nonceHex = DrawNonceHex();
    deal.commitmentHex = CommitmentHex(deal.target, deal.nonceHex);
  }
  NewTrial request{TokenHashHex(token), deal, plan_.runsPerParticipant, plan_.trialsPerRun};
  // The completion gets this new deal whatever the status. Under Conflict it was not stored, and
  // the trial to go on with is `opened.stillOpen`.
  store_.OpenNewTrial(std::move(request),
                      [deal, done = std::move(done)](TrialOpened opened) { done({opened, deal}); });
}

void StudyService::Answer(std::string_view token, std::int64_t trial, AnswerGiven given,
                          std::function<void(AnswerStored)> done) {
  NewAnswer request{TokenHashHex(token), trial, given, plan_.trialsPerRun};
  // The scorer may run after this method has returned, so it points at the member plan and not at
  // a local; the service must outlive the answers it has handed in.
  const Plan* plan = &plan_;
  const UniformDraw draw = draw_;
  store_.Answer(
      std::move(request),
      [plan, draw](const OpenTrial& open, const AnswerGiven& answer) {
        return ScoreTrial(*plan, open, answer, draw);
      },
      std::move(done));
}

}  // namespace morvane::study
