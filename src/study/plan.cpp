// Reading the plan: every key checked against its range, every fault named.
#include "study/plan.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace morvane::study {
namespace {

using nlohmann::json;

// Turns the bytes of a plan into a Plan, or into a list of fault sentences. ReadPlan stops at once
// when the bytes are not a JSON object; after that it goes from key to key, and a fault in one
// does not keep the next from being checked. A Checker shares the parsed object and the fault list
// with the helpers. A key with a single value is stored once it has passed, so a faulty one leaves
// the Plan's default in place. max_trials has to be read before looks, since the looks are
// compared with it.
constexpr std::array<std::string_view, 12> kKeys = {
    "study",   "test_type", "runs_per_participant", "trials_per_run", "colour", "sound",
    "visual",  "max_trials", "looks",               "stop_bf",        "priors", "blind"};

constexpr std::uint64_t kMostRuns = 1000;
constexpr std::uint64_t kMostTrials = 100000000;
constexpr std::size_t kMostLooks = 1000;

// Holds references, so the parsed object and the fault list must both outlive it. Faults land
// straight in the caller's list, which ReadPlan counts to see whether a check has failed.
class Checker {
 public:
  explicit Checker(const json& object, std::vector<std::string>& faults)
      : object_(object), faults_(faults) {}

  // Names a missing key itself, so a caller that gets nullptr returns without a second sentence.
  // The pointer leads into the parsed object and copies nothing.
  const json* Key(std::string_view key) {
    const auto found = object_.find(key);
    if (found == object_.end()) {
      Fault("the key \"" + std::string(key) + "\" is missing");
      return nullptr;
    }
    return &*found;
  }

  void Fault(std::string sentence) { faults_.push_back(std::move(sentence)); }

  // Leaves `into` as it was on any fault, so the caller's default survives.
  void Count(std::string_view key, std::uint64_t lowest, std::uint64_t highest,
             std::uint64_t& into) {
    const json* value = Key(key);
    if (value == nullptr) return;
    // The type is tested first because get would throw on a string. The parser keeps -1 as a
    // signed number and 2.5 as a floating one, so both fail here before their value is looked at.
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() < lowest ||
        value->get<std::uint64_t>() > highest) {
      Fault("\"" + std::string(key) + "\" must be a whole number from " + std::to_string(lowest) +
            " to " + std::to_string(highest));
      return;
    }
    into = value->get<std::uint64_t>();
  }

  // `highest` is a character, not a number: with '3', "1" to "3" pass. The size test comes before
  // the first byte is read, so "12" and the empty string are refused there, and "0" falls below
  // '1'.
  void Digit(std::string_view key, char highest, char& into) {
    const json* value = Key(key);
    if (value == nullptr) return;
    if (!value->is_string() || value->get_ref<const std::string&>().size() != 1 ||
        value->get_ref<const std::string&>()[0] < '1' ||
        value->get_ref<const std::string&>()[0] > highest) {
      Fault("\"" + std::string(key) + "\" must be one of the strings \"1\" to \"" +
            std::string(1, highest) + "\"");
      return;
    }
    into = value->get_ref<const std::string&>()[0];
  }

 private:
  const json& object_;
  std::vector<std::string>& faults_;
};

// Stops at the first bad look, so one list gives at most one sentence. Looks accepted before it
// stay in plan.looks. An empty list passes and means no looks.
void ReadLooks(Checker& check, const json* looks, Plan& plan, bool maxKnown) {
  if (looks == nullptr) return;
  if (!looks->is_array() || looks->size() > kMostLooks) {
    check.Fault("\"looks\" must be a list of at most " + std::to_string(kMostLooks) +
                " trial counts");
    return;
  }
  // Starting from 0 lets any first look through, as 0 itself is refused below. For 500, 200 the
  // second look meets before = 500 and is out of order; for 200, 200 it is equal and refused too.
  std::uint64_t before = 0;
  for (const json& look : *looks) {
    if (!look.is_number_unsigned() || look.get<std::uint64_t>() == 0) {
      check.Fault("\"looks\" must hold whole numbers of trials, 1 or more");
      return;
    }
    const auto count = look.get<std::uint64_t>();
    if (count <= before) {
      check.Fault("\"looks\" must be in ascending order, each look once");
      return;
    }
    // Without a good max_trials the plan still holds the default of 1, and a look at 200 would be
    // blamed for a fault that belongs to the other key.
    if (maxKnown && count > plan.maxTrials) {
      check.Fault("\"looks\" must not go past \"max_trials\" (" + std::to_string(plan.maxTrials) +
                  ")");
      return;
    }
    before = count;
    plan.looks.push_back(count);
  }
}

// "\"uniform\", \"uniform-above-chance\" or \"small-effect\"": the names a plan may give.
std::string KnownPriorNames() {
  std::string names;
  for (std::size_t i = 0; i < report::kPriors.size(); ++i) {
    // The separator goes before each name but the first: with three names, i = 1 adds a comma and
    // i = 2, the last, adds "or".
    if (i > 0) names += i + 1 == report::kPriors.size() ? " or " : ", ";
    names += "\"" + std::string(report::kPriors[i].name) + "\"";
  }
  return names;
}

// Keeps the order of the list, because the first prior decides. Unlike the looks, an empty list is
// a fault.
void ReadPriors(Checker& check, const json* priors, Plan& plan) {
  if (priors == nullptr) return;
  if (!priors->is_array() || priors->empty()) {
    check.Fault("\"priors\" must be a list of one or more prior names: " + KnownPriorNames());
    return;
  }
  for (const json& prior : *priors) {
    if (!prior.is_string()) {
      check.Fault("\"priors\" must hold prior names as strings: " + KnownPriorNames());
      return;
    }
    const auto& name = prior.get_ref<const std::string&>();
    const report::PriorInfo* known = report::FindPrior(name);
    if (known == nullptr) {
      // Dumping the name as JSON escapes quotes and line ends. It cannot throw on bad UTF-8, since
      // the parser has already refused such text.
      check.Fault("\"priors\" names " + json(name).dump() + ", not a prior the report gives: " +
                  KnownPriorNames());
      return;
    }
    if (std::find(plan.priors.begin(), plan.priors.end(), known->prior) != plan.priors.end()) {
      check.Fault("\"priors\" names " + json(name).dump() + " twice");
      return;
    }
    plan.priors.push_back(known->prior);
  }
}

}  // namespace

PlanReading ReadPlan(std::string_view bytes) {
  PlanReading reading;
  json object;
  try {
    // Empty input, a cut-off object and bytes after the end all throw here, and the parser's own
    // words go into the fault.
    object = json::parse(bytes.begin(), bytes.end());
  } catch (const json::exception& error) {
    reading.faults.push_back(std::string("the plan is not valid JSON in UTF-8: ") + error.what());
    return reading;
  }
  // Without this stop an array would draw a missing-key fault for all twelve keys, as find on
  // anything but an object comes back with end().
  if (!object.is_object()) {
    reading.faults.push_back("the plan must be a JSON object");
    return reading;
  }
  Checker check(object, reading.faults);
  // Unknown keys are named before any value is checked. A plan with "max_trial" in place of
  // "max_trials" gets two sentences: one for the unknown key, one for the missing one.
  for (const auto& [key, value] : object.items()) {
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
      // Quoted as JSON, so that a line end in the key stays on the fault's one line.
      check.Fault("the key " + json(key).dump() + " is not a key of a plan");
    }
  }
  Plan& plan = reading.plan;
  if (const json* study = check.Key("study"); study != nullptr) {
    // The length is in bytes, not letters: 101 letters of two bytes each make 202 and are refused.
    if (!study->is_string() || study->get_ref<const std::string&>().empty() ||
        study->get_ref<const std::string&>().size() > 200) {
      check.Fault("\"study\" must be a title of 1 to 200 bytes");
    } else {
      plan.study = study->get<std::string>();
    }
  }
  if (const json* type = check.Key("test_type"); type != nullptr) {
    if (!type->is_string() || (*type != "C" && *type != "P")) {
      check.Fault("\"test_type\" must be \"C\" (clairvoyance) or \"P\" (precognition)");
    } else {
      plan.testType = type->get_ref<const std::string&>()[0];
    }
  }
  // Count writes 64 bits, so the value goes through a wider local. On a fault the local still
  // holds the default, and the limits of 1000 and 25 make the narrowing lossless.
  std::uint64_t runs = plan.runsPerParticipant;
  check.Count("runs_per_participant", 1, kMostRuns, runs);
  plan.runsPerParticipant = static_cast<std::uint32_t>(runs);
  std::uint64_t trials = plan.trialsPerRun;
  check.Count("trials_per_run", 1, 25, trials);
  plan.trialsPerRun = static_cast<std::uint32_t>(trials);
  check.Digit("colour", '3', plan.colour);
  check.Digit("sound", '4', plan.sound);
  check.Digit("visual", '4', plan.visual);
  // Count returns nothing, so a list that has not grown is the sign that max_trials was there and
  // in range.
  const std::size_t faultsBefore = reading.faults.size();
  check.Count("max_trials", 1, kMostTrials, plan.maxTrials);
  const bool maxKnown = reading.faults.size() == faultsBefore;
  ReadLooks(check, check.Key("looks"), plan, maxKnown);
  if (const json* stop = check.Key("stop_bf"); stop != nullptr) {
    // Whole numbers and fractions both pass; exactly 1 does not. is_number comes first because
    // get<double> would throw on a string such as "10".
    if (!stop->is_number() || !(stop->get<double>() > 1) || stop->get<double>() > 1e300) {
      check.Fault("\"stop_bf\" must be a number above 1");
    } else {
      plan.stopBf = stop->get<double>();
    }
  }
  ReadPriors(check, check.Key("priors"), plan);
  if (const json* blind = check.Key("blind"); blind != nullptr) {
    if (!blind->is_boolean()) {
      check.Fault("\"blind\" must be true or false");
    } else {
      plan.blind = blind->get<bool>();
    }
  }
  return reading;
}

}  // namespace morvane::study
