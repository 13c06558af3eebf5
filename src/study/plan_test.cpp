// Plans read and refused: a good plan's values, then a table of bad plans, each with the one
// sentence that names its fault.
#include "study/plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace morvane::study {
namespace {

using nlohmann::json;

// Feeds ReadPlan variations on one good plan and checks either the values or the faults that come
// back. GoodPlan has all twelve keys with valid values; a test changes some of them, dumps the
// object to text and reads that, so the parser is exercised along with the checks. Because the
// rest of the plan is valid, one changed key must give exactly one fault, and the table compares
// that sentence word for word. Input that no JSON object can be dumped to is passed as raw bytes
// instead.
json GoodPlan() {
  return json::parse(R"({"study": "Class 4B", "test_type": "C", "runs_per_participant": 2,
    "trials_per_run": 25, "colour": "2", "sound": "1", "visual": "4", "max_trials": 1000,
    "looks": [200, 500, 1000], "stop_bf": 10, "priors": ["uniform"], "blind": true})");
}

TEST(Plan, ReadsEveryKey) {
  const PlanReading reading = ReadPlan(GoodPlan().dump());
  // The assertion ends the test on a fault, since the values below would then mean nothing. The
  // streamed text is evaluated only on failure, so front() is not called on an empty list.
  ASSERT_TRUE(reading.ok()) << reading.faults.front();
  const Plan& plan = reading.plan;
  EXPECT_EQ(plan.study, "Class 4B");
  EXPECT_EQ(plan.testType, 'C');
  EXPECT_EQ(plan.runsPerParticipant, 2u);
  EXPECT_EQ(plan.trialsPerRun, 25u);
  EXPECT_EQ(plan.colour, '2');
  EXPECT_EQ(plan.sound, '1');
  EXPECT_EQ(plan.visual, '4');
  EXPECT_EQ(plan.maxTrials, 1000u);
  // Comparing whole vectors checks the order and the number of looks along with their values.
  EXPECT_EQ(plan.looks, (std::vector<std::uint64_t>{200, 500, 1000}));
  EXPECT_EQ(plan.stopBf, 10);
  EXPECT_EQ(plan.priors, (std::vector<report::Prior>{report::Prior::Uniform}));
  EXPECT_TRUE(plan.blind);
}

// One row of the table: a change to GoodPlan and the full sentence it must bring. `what` serves
// only to name the row when it fails.
struct BadPlan {
  const char* what;
  const char* key;   // the key changed; nullptr for none
  json value;        // its new value; a discarded value removes the key
  std::string fault;
};

// The names a plan may give, as a fault lists them.
const std::string kNames = "\"uniform\", \"uniform-above-chance\" or \"small-effect\"";

TEST(Plan, NamesEachFault) {
  // A discarded value marks removal because null would not do: null is a JSON value that a plan
  // could hold, and it would test the wrong type instead of a missing key.
  const json removed = json(json::value_t::discarded);
  // The number rows sit right at the edges, such as 0 and 26 around 1 to 25. The look past the end
  // leans on GoodPlan's max_trials of 1000. The prior repeated with another between shows that the
  // whole list is searched and not just the neighbour, and "Uniform" shows that case counts. Rows
  // with an unknown key add it to the twelve valid ones, so nothing is missing as well.
  const BadPlan cases[] = {
      {"no title", "study", "", "\"study\" must be a title of 1 to 200 bytes"},
      {"title not text", "study", 3, "\"study\" must be a title of 1 to 200 bytes"},
      {"type X", "test_type", "X", "\"test_type\" must be \"C\" (clairvoyance) or \"P\" (precognition)"},
      {"no runs", "runs_per_participant", 0,
       "\"runs_per_participant\" must be a whole number from 1 to 1000"},
      {"runs as text", "runs_per_participant", "2",
       "\"runs_per_participant\" must be a whole number from 1 to 1000"},
      {"26 trials a run", "trials_per_run", 26, "\"trials_per_run\" must be a whole number from 1 to 25"},
      {"trials a fraction", "trials_per_run", 2.5,
       "\"trials_per_run\" must be a whole number from 1 to 25"},
      {"negative trials", "trials_per_run", -1,
       "\"trials_per_run\" must be a whole number from 1 to 25"},
      {"colour 4", "colour", "4", "\"colour\" must be one of the strings \"1\" to \"3\""},
      {"colour a number", "colour", 1, "\"colour\" must be one of the strings \"1\" to \"3\""},
      {"sound 0", "sound", "0", "\"sound\" must be one of the strings \"1\" to \"4\""},
      {"visual 12", "visual", "12", "\"visual\" must be one of the strings \"1\" to \"4\""},
      {"no max", "max_trials", 0, "\"max_trials\" must be a whole number from 1 to 100000000"},
      {"looks descending", "looks", json::array({500, 200}),
       "\"looks\" must be in ascending order, each look once"},
      {"a look twice", "looks", json::array({200, 200}),
       "\"looks\" must be in ascending order, each look once"},
      {"a look past the end", "looks", json::array({200, 2000}),
       "\"looks\" must not go past \"max_trials\" (1000)"},
      {"a look at 0", "looks", json::array({0}),
       "\"looks\" must hold whole numbers of trials, 1 or more"},
      {"looks not a list", "looks", 200, "\"looks\" must be a list of at most 1000 trial counts"},
      {"stop at 1", "stop_bf", 1, "\"stop_bf\" must be a number above 1"},
      {"stop as text", "stop_bf", "10", "\"stop_bf\" must be a number above 1"},
      {"no priors", "priors", json::array(),
       "\"priors\" must be a list of one or more prior names: " + kNames},
      {"priors not a list", "priors", "uniform",
       "\"priors\" must be a list of one or more prior names: " + kNames},
      {"a prior not named", "priors", json::array({"uniform", 1}),
       "\"priors\" must hold prior names as strings: " + kNames},
      {"an unknown prior", "priors", json::array({"cauchy"}),
       "\"priors\" names \"cauchy\", not a prior the report gives: " + kNames},
      {"an unknown prior after known ones", "priors", json::array({"small-effect", "Uniform"}),
       "\"priors\" names \"Uniform\", not a prior the report gives: " + kNames},
      {"a line end in a name stays on the line", "priors", json::array({"uni\nform"}),
       "\"priors\" names \"uni\\nform\", not a prior the report gives: " + kNames},
      {"a prior twice", "priors", json::array({"uniform", "uniform"}),
       "\"priors\" names \"uniform\" twice"},
      {"a prior twice, apart", "priors",
       json::array({"small-effect", "uniform", "small-effect"}),
       "\"priors\" names \"small-effect\" twice"},
      {"blind as text", "blind", "yes", "\"blind\" must be true or false"},
      {"a key missing", "blind", removed, "the key \"blind\" is missing"},
      {"an unknown key", "max_trial", 1000, "the key \"max_trial\" is not a key of a plan"},
      {"a line end in an unknown key stays on the line", "max\r\ntrials", 1000,
       "the key \"max\\r\\ntrials\" is not a key of a plan"},
  };
  for (const BadPlan& bad : cases) {
    // A fresh copy for each row keeps one row's change out of the next.
    json plan = GoodPlan();
    // A discarded value must not be stored: dump would write it as text that is not JSON, and the
    // row would meet the parser's fault instead of the missing key's.
    if (bad.value.is_discarded()) {
      plan.erase(bad.key);
    } else {
      plan[bad.key] = bad.value;
    }
    const PlanReading reading = ReadPlan(plan.dump());
    // The count is asserted before the first fault is read. It also guards against knock-on
    // faults: with max_trials at 0 the plan keeps its default of 1, yet the looks at 200, 500 and
    // 1000 must not be blamed.
    ASSERT_EQ(reading.faults.size(), 1u) << bad.what;
    EXPECT_EQ(reading.faults[0], bad.fault) << bad.what;
  }
}

// Any list of the report's priors, each once, is read in its own order.
TEST(Plan, ReadsAnyListOfKnownPriorsInItsOrder) {
  using report::Prior;
  // The names as the plan gives them, and the priors expected in that same order.
  struct Case {
    json names;
    std::vector<Prior> priors;
  };
  const Case cases[] = {
      {json::array({"uniform"}), {Prior::Uniform}},
      {json::array({"uniform-above-chance"}), {Prior::UniformAboveChance}},
      {json::array({"small-effect"}), {Prior::SmallEffect}},
      {json::array({"small-effect", "uniform"}), {Prior::SmallEffect, Prior::Uniform}},
      {json::array({"uniform-above-chance", "small-effect", "uniform"}),
       {Prior::UniformAboveChance, Prior::SmallEffect, Prior::Uniform}},
  };
  for (const Case& c : cases) {
    json plan = GoodPlan();
    // Replaces GoodPlan's list instead of adding to it, so "uniform" does not turn up twice.
    plan["priors"] = c.names;
    const PlanReading reading = ReadPlan(plan.dump());
    ASSERT_TRUE(reading.ok()) << c.names << ": " << reading.faults.front();
    // Vector equality is sensitive to order: small-effect then uniform would not match uniform
    // then small-effect.
    EXPECT_EQ(reading.plan.priors, c.priors) << c.names;
  }
}

TEST(Plan, RefusesWhatIsNoPlan) {
  // Three of these fail in the parser: the empty text, the object cut off after its colon, and the
  // byte 0xff, which does not occur in UTF-8. The list and the bare string are valid JSON and are
  // refused for not being objects.
  const char* cases[] = {"", "[1, 2]", "{\"study\": ", "\"plan\"", "{\"study\": \"\xff\"}"};
  for (const char* bytes : cases) {
    const PlanReading reading = ReadPlan(bytes);
    ASSERT_FALSE(reading.ok()) << bytes;
    // One fault shows that reading stopped there; going on to the keys would add a sentence for
    // each missing one.
    EXPECT_EQ(reading.faults.size(), 1u) << bytes;
  }
}

// Three separate keys are spoiled: colour is past '3', stop_bf is below 1 and study is gone. A
// reader that stopped at its first fault would report 1 here, not 3.
TEST(Plan, NamesEveryFaultOfOnePlan) {
  json plan = GoodPlan();
  plan["colour"] = "9";
  plan["stop_bf"] = 0.5;
  plan.erase("study");
  EXPECT_EQ(ReadPlan(plan.dump()).faults.size(), 3u);
}

}  // namespace
}  // namespace morvane::study
