// The trial loop over a source of its trials: the deal, the target and the plan it is given are
// the ones shown, scored and stored, the answer reaches the source with its time, and a source
// with no trial left ends the run.
#include "testrun/trial_source.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "testrun/trial_loop.h"

namespace morvane {
namespace {

namespace mt = morvane::testing;

// Each key takes `answerMs` on the clock.
class TimedHost : public mt::FakeHost {
 public:
  std::uint8_t WaitKey() override {
    now += answerMs;
    return FakeHost::WaitKey();
  }
  Millis answerMs = 0;
};

// Hands out the deals and targets it was given and keeps what it is told.
class ScriptedSource final : public TrialSource {
 public:
  ScriptedSource(const mt::FakeHost& host, RunPlan plan) : host_(host), plan_(plan) {}

  RunPlan BeginRun(const Settings&) override { return plan_; }
  std::optional<PlaceSymbols> Deal(Platform&) override {
    if (deals.empty()) return std::nullopt;
    const PlaceSymbols places = deals.front();
    deals.pop_front();
    return places;
  }
  std::optional<int> Answer(Platform&, GivenAnswer answer) override {
    answers.push_back(answer);
    lastEventAtAnswer.push_back(host_.events.empty() ? "" : host_.events.back());
    if (answer.key == 'Q') return std::nullopt;
    const int target = targets.front();
    targets.pop_front();
    return target;
  }
  AppendResult Record(const TrialRecord& trial) override {
    recorded.push_back(trial);
    return AppendResult::Appended;
  }
  void EndRun(Platform&) override { ++runsEnded; }

  std::deque<PlaceSymbols> deals;
  std::deque<int> targets;
  std::vector<GivenAnswer> answers;
  std::vector<std::string> lastEventAtAnswer;
  std::vector<TrialRecord> recorded;
  int runsEnded = 0;

 private:
  const mt::FakeHost& host_;
  RunPlan plan_;
};

struct RunResult {
  char doneFlag = 'X';
  char menuKey = 'T';
  std::vector<std::string> events;
};

RunResult RunThrough(TimedHost& host, ScriptedSource& source, const Settings& settings,
              const std::string& keys) {
  Platform platform{host};
  int driver = 1, mode = 1;
  platform.InitGraph(driver, mode, "");
  ImageStore images = ImageStore::Allocate();
  host.events.clear();
  host.keys.assign(keys.begin(), keys.end());
  RunResult result;
  RunTest(platform, settings, images, result.doneFlag, result.menuKey, source);
  result.events = host.events;
  return result;
}

// A silent plan, so that a trial's events are few.
constexpr RunPlan kSilentPlan{'P', '3', 0, 4, 4, 3};

TEST(TrialSourceTest, TheSourcesDealTargetAndPlanAreWhatIsScoredAndStored) {
  TimedHost host;
  host.answerMs = 2'345;
  ScriptedSource source(host, kSilentPlan);
  source.deals = {{5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}, {2, 3, 1, 5, 4}, {3, 1, 2, 5, 4}};
  source.targets = {2, 4, 5};
  Settings settings;  // clairvoyance, blue, sound and picture ALL, 25 trials: none of it holds
  const RunResult result = RunThrough(host, source, settings, "2155");

  EXPECT_EQ(result.doneFlag, 'Y');
  ASSERT_EQ(source.answers.size(), 3u) << "the plan's three trials, not the settings' 25";
  ASSERT_EQ(source.recorded.size(), 3u);
  const char* expected[] = {"22H35432144P", "41M31234544P", "55H32315444P"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string line = FormatTrial(source.recorded[i]);
    EXPECT_EQ(line.substr(0, 12), expected[i]);
    EXPECT_EQ(source.answers[i].elapsedMillis, 2'345);
    // Precognition: the target is asked for once the key is in, before the card moves.
    EXPECT_EQ(source.lastEventAtAnswer[i], std::string("key ") + std::to_string(int{"2155"[i]}));
  }
  EXPECT_EQ(source.deals.size(), 1u) << "a fourth trial was dealt";
  EXPECT_EQ(source.runsEnded, 1);
  // The plan's black screen for the run, the person's blue again after it.
  ASSERT_GE(result.events.size(), 2u);
  EXPECT_EQ(result.events[1], "bkcolor 0");
  EXPECT_EQ(result.events.back(), "bkcolor 1");
}

TEST(TrialSourceTest, QReachesTheSourceAndStoresNothing) {
  TimedHost host;
  ScriptedSource source(host, kSilentPlan);
  source.deals = {{5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}};
  source.targets = {1};
  Settings settings;
  settings.backColour = 0;
  const RunResult result = RunThrough(host, source, settings, "1q");
  ASSERT_EQ(source.answers.size(), 2u);
  EXPECT_EQ(source.answers[1].key, 'Q');
  EXPECT_EQ(source.recorded.size(), 1u);
  EXPECT_EQ(source.runsEnded, 1);
  for (const std::string& event : result.events) EXPECT_NE(event.rfind("bkcolor", 0), 0u) << event;
}

TEST(TrialSourceTest, ASourceWithNoTrialLeftEndsTheRunWithoutReadingAKey) {
  TimedHost host;
  ScriptedSource source(host, kSilentPlan);
  Settings settings;
  const RunResult result = RunThrough(host, source, settings, "");  // a key read would throw
  EXPECT_EQ(result.doneFlag, 'Y');
  EXPECT_TRUE(source.answers.empty());
  EXPECT_TRUE(source.recorded.empty());
  EXPECT_EQ(source.runsEnded, 1);
  EXPECT_EQ(result.events.back(), "bkcolor 1");
}

}  // namespace
}  // namespace morvane
