// The participant's checks of the study's replies: the commitment opened against hashes made
// apart (Python's hashlib), the fields of each reply, and the stored line held against the
// trial the screen showed, one disagreement at a time.
#include "participant/study_protocol.h"

#include <functional>

#include <gtest/gtest.h>

namespace morvane::participant {
namespace {

// Feeds literal replies to the parsers and checks and compares what comes back, without a server.
// The tables of refusals change one part at a time and look for a fragment of the resulting
// sentence, so a refusal can be laid to that change. The nonce and its commitment to 3 are shared
// by the commitment test, the deal tests and Fixture; changing one of the pair without the other
// breaks the tests that expect it to open.
constexpr char kNonce[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// hashlib.sha256(b"3" + bytes(range(32))).hexdigest()
constexpr char kCommitmentTo3[] = "6f84d03a01262ab07037633e26edc35cf9910cb5f75bf68407f4a602d85f5639";
// hashlib.sha256(b"1" + bytes([255] * 32)).hexdigest()
constexpr char kCommitmentTo1[] = "8dc09de9b209797043ba9e9218291a03d7150736d9ab91dc7bf10fcebc8f4ec8";
constexpr char kOnes[] = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

TEST(CommitmentTest, OpensOnlyToItsTargetAndNonce) {
  struct Case {
    std::string commitment;
    int target;
    std::string nonce;
    bool opens;
  };
  std::string upper = kCommitmentTo3;
  // Only the letters a to f change, so the value stays the same in another case. The cast to
  // unsigned char is needed because toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string otherNonce = kNonce;
  // The last byte goes from 1f to 10. The nonce still has 64 hex digits, so its refusal must come
  // from the hash and not from the form.
  otherNonce.back() = '0';
  const Case cases[] = {
      {kCommitmentTo3, 3, kNonce, true},
      {upper, 3, kNonce, true},
      {kCommitmentTo1, 1, kOnes, true},
      {kCommitmentTo3, 4, kNonce, false},
      {kCommitmentTo3, 3, otherNonce, false},
      {kCommitmentTo1, 1, kNonce, false},
      {kCommitmentTo3, 3, std::string(kNonce).substr(2), false},   // 31 bytes
      {kCommitmentTo3, 3, std::string(kNonce) + "00", false},      // 33 bytes
      {kCommitmentTo3, 3, "zz" + std::string(kNonce).substr(2), false},
      {std::string(kCommitmentTo3).substr(1), 3, kNonce, false},
      {kCommitmentTo3, 0, kNonce, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commitment + " " + std::to_string(c.target) + " " + c.nonce);
    EXPECT_EQ(CommitmentOpens(c.commitment, c.target, c.nonce), c.opens);
  }
}

constexpr char kToken[] = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

TEST(EnrolmentTest, ReadsThePlansSettings) {
  const auto parsed = ParseEnrolment(std::string(R"({"participant": 7, "token": ")") + kToken +
                                     R"(", "test_type": "P", "runs": 2, "trials_per_run": 10,
                                        "colour": "1", "sound": "4", "visual": "3"})");
  // The streamed message is evaluated only when the assertion fails, so std::get does not throw on
  // a reply that parsed.
  ASSERT_TRUE(std::holds_alternative<Enrolment>(parsed)) << std::get<std::string>(parsed);
  const Enrolment& enrolment = std::get<Enrolment>(parsed);
  EXPECT_EQ(enrolment.participant, "7");
  EXPECT_EQ(enrolment.token, kToken);
  const RunPlan plan = RunPlanOf(enrolment);
  EXPECT_EQ(plan.testType, 'P');
  EXPECT_EQ(plan.colourCode, '1');
  EXPECT_EQ(plan.backColour, 4);  // RED
  EXPECT_EQ(plan.soundMode, 4);
  EXPECT_EQ(plan.visualMode, 3);
  EXPECT_EQ(plan.trials, 10);
}

TEST(EnrolmentTest, RefusesAReplyOutsideTheProtocol) {
  const std::string good = std::string(R"({"participant": "p1", "token": ")") + kToken +
                           R"(", "test_type": "C", "runs": 1, "trials_per_run": 25, "colour": "2", "sound": "1", "visual": "1"})";
  ASSERT_TRUE(std::holds_alternative<Enrolment>(ParseEnrolment(good)));
  // Returns a changed copy and leaves good as it was. The text sought must occur in good: find
  // would otherwise give npos and replace would throw std::out_of_range.
  const auto with = [&good](const std::string& from, const std::string& to) {
    std::string body = good;
    body.replace(body.find(from), from.size(), to);
    return body;
  };
  struct Case {
    std::string body;
    const char* names;
  };
  // A right value of the wrong kind is refused too: 25 trials pass as a number in good but not as
  // the text "25". 26 is one more than that passing count, and "12" is two characters where the
  // field holds one.
  const Case cases[] = {
      {"not json", "not a JSON object"},
      {"[1, 2]", "not a JSON object"},
      {with(R"("participant": "p1")", R"("participant": "../x")"), "participant"},
      {with(R"("participant": "p1")", R"("participant": -1)"), "participant"},
      {with(kToken, "abc"), "token"},
      {with(R"("test_type": "C")", R"("test_type": "X")"), "test_type"},
      {with(R"("runs": 1)", R"("runs": 0)"), "runs"},
      {with(R"("trials_per_run": 25)", R"("trials_per_run": 26)"), "trials_per_run"},
      {with(R"("trials_per_run": 25)", R"("trials_per_run": "25")"), "trials_per_run"},
      {with(R"("colour": "2")", R"("colour": "4")"), "colour"},
      {with(R"("sound": "1")", R"("sound": "0")"), "sound"},
      {with(R"("visual": "1")", R"("visual": "12")"), "visual"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto parsed = ParseEnrolment(c.body);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_NE(std::get<std::string>(parsed).find(c.names), std::string::npos)
        << std::get<std::string>(parsed);
  }
}

TEST(DealtTrialTest, ReadsThePlacesAndRefusesADealThatIsNoPermutation) {
  // The trial's id is a number here and comes back as the text "12"; the precognition reply below
  // sends text, "t9". Places are taken in two forms as well: the string "41523" gives {4, 1, 5, 2,
  // 3}, and below an array of numbers is read.
  const auto parsed = ParseDealtTrial(std::string(R"({"trial": 12, "run": 1, "index": 3, "places": "41523", "commitment": ")") +
                                      kCommitmentTo3 + "\"}");
  ASSERT_TRUE(std::holds_alternative<DealtTrial>(parsed)) << std::get<std::string>(parsed);
  const DealtTrial& trial = std::get<DealtTrial>(parsed);
  EXPECT_EQ(trial.trial, "12");
  EXPECT_EQ(trial.places, (PlaceSymbols{4, 1, 5, 2, 3}));
  EXPECT_EQ(trial.commitment, kCommitmentTo3);
  const auto precognition = ParseDealtTrial(R"({"trial": "t9", "run": 1, "index": 1, "places": [5, 4, 3, 2, 1], "commitment": null})");
  ASSERT_TRUE(std::holds_alternative<DealtTrial>(precognition));
  EXPECT_FALSE(std::get<DealtTrial>(precognition).commitment.has_value());

  // In turn: 2 twice and 3 missing, one too few, one too many, a letter, a short array, and a bare
  // number whose digits would be right. The raw strings carry their own JSON quotes, so each is
  // pasted in as a whole value.
  for (const char* places : {R"("41522")", R"("4152")", R"("415236")", R"("41a23")", R"([4, 1, 5, 2])", R"(41523)"}) {
    SCOPED_TRACE(places);
    const auto refused = ParseDealtTrial(std::string(R"({"trial": 1, "run": 1, "index": 1, "commitment": null, "places": )") + places + "}");
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_NE(std::get<std::string>(refused).find("places"), std::string::npos);
  }
  const auto badCommitment = ParseDealtTrial(R"({"trial": 1, "run": 1, "index": 1, "places": "12345", "commitment": "abc"})");
  ASSERT_TRUE(std::holds_alternative<std::string>(badCommitment));
}

// A deal's 409 goes on with the trial it names; one naming none is the end of the runs; one
// naming a trial outside the protocol is a fault, never the end.
TEST(DealtTrialTest, AConflictNamingTheOpenTrialGivesItBack) {
  const auto open = ParseStillOpenTrial(
      std::string(R"({"error": "A trial is still open.", "trial": 12, "run": 2, "index": 3, "places": "41523", "commitment": ")") +
      kCommitmentTo3 + "\"}");
  ASSERT_TRUE(open.has_value());
  ASSERT_TRUE(std::holds_alternative<DealtTrial>(*open)) << std::get<std::string>(*open);
  EXPECT_EQ(std::get<DealtTrial>(*open).trial, "12");
  EXPECT_EQ(std::get<DealtTrial>(*open).run, 2);
  EXPECT_EQ(std::get<DealtTrial>(*open).places, (PlaceSymbols{4, 1, 5, 2, 3}));
  for (const char* none : {R"({"error": "No run is left."})", "not json", "[1]"}) {
    EXPECT_FALSE(ParseStillOpenTrial(none).has_value()) << none;
  }
  const auto broken = ParseStillOpenTrial(R"({"error": "open", "trial": 12, "run": 1, "index": 1, "places": "11111"})");
  // The outer optional tells the cases apart: filled with a sentence, it makes
  // StudyTrialSource::Deal stop with that fault, where an empty one would end the runs quietly.
  ASSERT_TRUE(broken.has_value());
  EXPECT_TRUE(std::holds_alternative<std::string>(*broken));
}

// A quit needs run_ended to be the JSON value true and no line in the reply. A null line counts as
// none, as does a missing one; a reply with a line is a scored trial even when its run has ended;
// the text "yes" is not true.
TEST(StoredAnswerTest, ASecondQIsKnownByItsEndedRunWithoutALine) {
  const struct {
    const char* body;
    bool quit;
  } cases[] = {
      {R"({"target": null, "nonce": null, "hit": null, "line": null, "entry": null, "run_ended": true, "error": "e"})", true},
      {R"({"run_ended": true})", true},
      {R"({"target": 3, "hit": true, "line": "33H", "entry": 4, "run_ended": true})", false},
      {R"({"error": "The study has ended."})", false},
      {R"({"run_ended": "yes", "line": null})", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsQuitResult(c.body), c.quit) << c.body;
}

// A clairvoyance trial seen on the screen: places 4 1 5 2 3, answer 3 after 2.345 s, under
// the plan's blue, sound ALL, picture ALL.
struct Fixture {
  // The values must agree with the line in stored: 'C' stands in its column 12, '2' in column 4,
  // sound and picture 1 in columns 10 and 11.
  RunPlan plan{'C', '2', 1, 1, 1, 25};
  DealtTrial deal{"12", 1, 3, {4, 1, 5, 2, 3}, std::string(kCommitmentTo3)};
  // 33H 2 41523 1 1 C, the server's date and start time, 2 seconds, the server's stem.
  StoredAnswer stored{3, std::string(kNonce), true,
                      "33H241523" "11C" "2026-12-20" "13:45: 9" "    2" "P0001   ", 5};
  [[nodiscard]] std::optional<std::string> Check() const {
    return CheckStoredAnswer({plan, deal, '3', 2'345}, stored);
  }
};

TEST(StoredAnswerTest, HoldsWhenItAgreesWithTheTrialShown) {
  Fixture f;
  EXPECT_EQ(f.Check(), std::nullopt);
  // Offset 30 is column 31, where the five columns of seconds begin. 2.345 s may be stored as 2 or
  // as 3.
  f.stored.line.replace(30, 5, "    3");  // the seconds taken up
  EXPECT_EQ(f.Check(), std::nullopt);
}

TEST(StoredAnswerTest, NamesTheFirstThingThatDoesNotHold) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;
    const char* names;
  };
  // Counts columns from 1, hence first - 1, and overwrites as many characters as it is given, so
  // the line keeps its 43. For column 31 and five characters it replaces offsets 30 to 34. The
  // pointer is captured, which holds for literals, as they live to the end of the program.
  const auto column = [](std::size_t first, const char* text) {
    return [first, text](Fixture& f) { f.stored.line.replace(first - 1, std::string(text).size(), text); };
  };
  // A change to the line has to leave it well formed to get past "is not one": 44H is a hit that
  // agrees with itself, and 14523 still uses each symbol once. Seconds 1 and 4 are the nearest
  // values outside the allowed 2 and 3.
  const Case cases[] = {
      {"scored as a miss", [](Fixture& f) { f.stored.hit = false; }, "as a miss"},
      {"a nonce that does not open", [](Fixture& f) { f.stored.nonce = kOnes; }, "does not open"},
      {"no nonce", [](Fixture& f) { f.stored.nonce.reset(); }, "no nonce"},
      {"another target, the commitment kept",
       [](Fixture& f) {
         f.stored.target = 4;
         f.stored.hit = false;
         f.stored.line.replace(0, 3, "43M");
       },
       "does not open"},
      {"no commitment before the answer", [](Fixture& f) { f.deal.commitment.reset(); }, "without a commitment"},
      {"a line cut short", [](Fixture& f) { f.stored.line.pop_back(); }, "is not one"},
      {"a line whose outcome disagrees", column(3, "M"), "is not one"},
      {"another target in the line", column(1, "2"), "is not one"},  // 23H: the outcome disagrees first
      {"the answer in the line", [](Fixture& f) { f.stored.line.replace(0, 3, "44H"); }, "targetPlace"},
      {"the colour", column(4, "3"), "colourCode"},
      {"the places", column(5, "14523"), "placeSymbols"},
      {"the sound", column(10, "4"), "soundMode"},
      {"the picture", column(11, "2"), "visualMode"},
      {"the test type", column(12, "P"), "testType"},
      {"seconds one too many", column(31, "    4"), "elapsedSeconds"},
      {"seconds one too few", column(31, "    1"), "elapsedSeconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    c.change(f);
    const std::optional<std::string> fault = f.Check();
    ASSERT_TRUE(fault.has_value());
    EXPECT_NE(fault->find(c.names), std::string::npos) << *fault;
  }
}

TEST(StoredAnswerTest, PrecognitionHasNoCommitmentToOpen) {
  Fixture f;
  // The plan's test type and column 12 of the line change together, or the line would disagree
  // with the plan; the commitment and nonce go because precognition has none.
  f.plan.testType = 'P';
  f.deal.commitment.reset();
  f.stored.nonce.reset();
  f.stored.line.replace(11, 1, "P");
  EXPECT_EQ(f.Check(), std::nullopt);
}

TEST(AnswerBodyTest, DigitsAsNumbersAndQAsText) {
  EXPECT_EQ(AnswerBody('3', 2'345), R"({"answer":3,"elapsed_ms":2345})");
  EXPECT_EQ(AnswerBody('Q', 10), R"({"answer":"Q","elapsed_ms":10})");
  // A negative elapsed time is sent as 0.
  EXPECT_EQ(AnswerBody('1', -5), R"({"answer":1,"elapsed_ms":0})");
}

}  // namespace
}  // namespace morvane::participant
