// The study's operations over its store: registering a participant, dealing a trial and
// scoring its answer, each answered once the store has committed it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "study/plan.h"
#include "study/stopping.h"
#include "study/study_store.h"

namespace morvane::study {

struct Registered {
  StoreStatus status = StoreStatus::Failed;
  std::int64_t participant = 0;
  std::string token;  // 64 hex digits, given once, kept by the store only as its hash
};

struct Dealt {
  TrialOpened opened;
  TrialDeal deal;  // the target and nonce stay on the server until the answer
};

class StudyService {
 public:
  // The plan as read from planBytes; the store already begun with them.
  StudyService(Plan plan, StudyStore& store, UniformDraw draw = SystemUniform);

  [[nodiscard]] const Plan& plan() const { return plan_; }
  [[nodiscard]] StudyStore& store() { return store_; }

  // The stopping rule over the trials stored now.
  [[nodiscard]] Stopping CurrentStopping();
  // The results object of the study as it stands (see ResultsJson), blind or not.
  [[nodiscard]] std::string Results();

  // Each completion runs once on a store thread, after the commit (or at once, refused, once
  // the study has ended).
  void Register(std::int64_t nowMs, std::function<void(Registered)> done);
  void Deal(std::string_view token, std::int64_t nowMs, std::function<void(Dealt)> done);
  // answer '1'..'5' or 'Q'.
  void Answer(std::string_view token, std::int64_t trial, AnswerGiven given,
              std::function<void(AnswerStored)> done);

 private:
  Plan plan_;
  StudyStore& store_;
  UniformDraw draw_;
};

}  // namespace morvane::study
