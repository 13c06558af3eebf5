// The study's protocol against a real server on loopback: a participant's runs from the first
// request to the last answer, each answer's line and entry held against the deal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "record/trial_record.h"
#include "study/dealing.h"
#include "support/study_server.h"

namespace morvane::testing {
namespace {

using nlohmann::json;

struct Participant {
  std::string token;
  std::int64_t id = 0;
};

// Uses EXPECT, not ASSERT, because gtest's fatal macros need a function that returns void. A body
// without the keys gives an empty token and id 0 instead of throwing, and the caller's next
// request then shows the failure.
Participant Join(const StudyServer& server) {
  const HttpAnswer answer = Call(server.port(), "POST", "/api/participants");
  EXPECT_EQ(answer.status, 201u) << answer.body;
  const json body = answer.Json();
  return {body.value("token", ""), body.value("participant", std::int64_t{0})};
}

TEST(StudyProtocol, ParticipantTakesEveryRunAndEachAnswerIsScoredAndStored) {
  StudyServer server(StudyPlan('C'));
  const HttpAnswer joined = Call(server.port(), "POST", "/api/participants");
  ASSERT_EQ(joined.status, 201u) << joined.body;
  const json participant = joined.Json();
  EXPECT_EQ(participant["test_type"], "C");
  EXPECT_EQ(participant["runs"], 2);
  EXPECT_EQ(participant["trials_per_run"], 3);
  EXPECT_EQ(participant["colour"], "2");
  EXPECT_EQ(participant["sound"], "1");
  EXPECT_EQ(participant["visual"], "4");
  const std::string token = participant["token"];
  EXPECT_EQ(token.size(), 64u);

  // Counts the stored entries alongside the loop. It starts at 1 because entry 0 holds the plan,
  // and the six answers take entries 1 to 6.
  std::uint64_t entry = 1;
  for (int run = 1; run <= 2; ++run) {
    for (int index = 1; index <= 3; ++index) {
      const HttpAnswer dealt = Call(server.port(), "POST", "/api/trials", "", token);
      ASSERT_EQ(dealt.status, 201u) << dealt.body;
      const json trial = dealt.Json();
      EXPECT_EQ(trial["run"], run);
      EXPECT_EQ(trial["index"], index);
      const std::string places = trial["places"];
      const std::string commitment = trial["commitment"];
      // Answers 1, 2, 3 in turn, chosen without knowing the target. A hit is therefore a matter of
      // chance, and the checks below compare with the target the server reveals, not with a fixed
      // outcome.
      const int answerPlace = index;
      const HttpAnswer answered =
          Call(server.port(), "POST", "/api/trials/" + std::to_string(trial["trial"].get<int>()) + "/answer",
               json{{"answer", answerPlace}, {"elapsed_ms", 2400}}.dump(), token);
      ASSERT_EQ(answered.status, 200u) << answered.body;
      const json result = answered.Json();
      const int target = result["target"];
      // Recomputes the commitment from the target and nonce in the answer. It must equal the
      // string dealt before the answer was sent, so a target changed after the deal would fail
      // here.
      EXPECT_EQ(study::CommitmentHex(target, result["nonce"].get<std::string>()), commitment);
      EXPECT_EQ(result["hit"], target == answerPlace);
      EXPECT_EQ(result["entry"], entry);
      EXPECT_EQ(result["run_ended"], index == 3);
      const std::string line = result["line"];
      const ParsedTrial parsed = ParseTrial(line);
      ASSERT_TRUE(parsed.ok()) << line;
      EXPECT_EQ(parsed.trial.targetPlace, target);
      EXPECT_EQ(parsed.trial.answer, answerPlace);
      // The five characters from offset 4 of the line are the places as they were dealt, character
      // for character.
      EXPECT_EQ(line.substr(4, 5), places);
      EXPECT_EQ(parsed.trial.colourCode, '2');
      EXPECT_EQ(parsed.trial.soundMode, 1);
      EXPECT_EQ(parsed.trial.visualMode, 4);
      EXPECT_EQ(parsed.trial.testType, TestType::Clairvoyance);
      // The line holds whole seconds, so 2400 ms may become 2 or 3 and the test accepts rounding
      // either way. The stored entry keeps the exact 2400.
      EXPECT_TRUE(parsed.trial.elapsedSeconds == 2 || parsed.trial.elapsedSeconds == 3);
      // From offset 35 to the end stands the participant's code padded with spaces to eight
      // characters, so the line is 43 characters long with no line ending.
      EXPECT_EQ(line.substr(35), "P0001   ");
      // The entry holds the same trial, and the line it was given.
      const auto entries = server.store().Entries(entry, entry + 1);
      // The range leaves out its end, so entry to entry + 1 is a single entry. ASSERT is needed
      // because entries[0] is read next.
      ASSERT_EQ(entries.size(), 1u);
      const json stored = json::parse(entries[0]);
      EXPECT_EQ(stored["line"], line);
      EXPECT_EQ(stored["places"], places);
      EXPECT_EQ(stored["target"], target);
      EXPECT_EQ(stored["answer"], answerPlace);
      EXPECT_EQ(stored["elapsed_ms"], 2400);
      EXPECT_EQ(stored["commitment"], commitment);
      EXPECT_EQ(stored["run"], run);
      EXPECT_EQ(stored["index"], index);
      ++entry;
    }
  }
  // No run is left.
  EXPECT_EQ(Call(server.port(), "POST", "/api/trials", "", token).status, 409u);
  // Seven is the plan plus two runs of three trials. The refused deal just before added nothing.
  EXPECT_EQ(server.store().EntryCount(), 7u);
  // Entry 0 is the plan's bytes.
  EXPECT_EQ(server.store().Entries(0, 1).at(0), StudyPlan('C').dump());
}

TEST(StudyProtocol, PrecognitionSendsNoCommitmentAndQEndsTheRunStoringNothing) {
  StudyServer server(StudyPlan('P'));
  const Participant participant = Join(server);
  const json trial = Call(server.port(), "POST", "/api/trials", "", participant.token).Json();
  EXPECT_TRUE(trial["commitment"].is_null());
  const std::string answerPath = "/api/trials/" + std::to_string(trial["trial"].get<int>()) + "/answer";
  // The quit is sent as the string "Q" where a place would be a number, and without elapsed_ms.
  const HttpAnswer quit =
      Call(server.port(), "POST", answerPath, R"({"answer": "Q"})", participant.token);
  ASSERT_EQ(quit.status, 200u) << quit.body;
  EXPECT_TRUE(quit.Json()["entry"].is_null());
  // The one entry is the plan, so the trial that was dealt and then quit left no trace in the
  // store.
  EXPECT_EQ(server.store().EntryCount(), 1u);
  // The next trial opens the second run.
  const json next = Call(server.port(), "POST", "/api/trials", "", participant.token).Json();
  // Quitting closed run 1 after a single trial. Without that, this deal would have been run 1,
  // index 2.
  EXPECT_EQ(next["run"], 2);
  EXPECT_EQ(next["index"], 1);
  const HttpAnswer answered =
      Call(server.port(), "POST", "/api/trials/" + std::to_string(next["trial"].get<int>()) + "/answer",
           R"({"answer": 4, "elapsed_ms": 999})", participant.token);
  ASSERT_EQ(answered.status, 200u) << answered.body;
  // With no commitment sent at the deal, there is no nonce to reveal with the answer.
  EXPECT_TRUE(answered.Json()["nonce"].is_null());
  EXPECT_EQ(ParseTrial(answered.Json()["line"].get<std::string>()).trial.testType,
            TestType::Precognition);
  // The plan and the one answered trial. The quit still counts for nothing.
  EXPECT_EQ(server.store().EntryCount(), 2u);
}

TEST(StudyProtocol, ServesTheResearchersPageAndAParticipantsPage) {
  StudyServer server(StudyPlan('C'));
  const HttpAnswer researcher = Call(server.port(), "GET", "/researcher");
  EXPECT_EQ(researcher.status, 200u);
  EXPECT_EQ(researcher.contentType, "text/html; charset=utf-8");
  EXPECT_NE(researcher.body.find("/api/results"), std::string::npos);
  // The page is fetched without a token, so the admin token must not be written into it.
  EXPECT_EQ(researcher.body.find(server.adminToken()), std::string::npos);
  EXPECT_EQ(Call(server.port(), "GET", "/").status, 200u);
}

// The base64 of the nonce's bytes, to look for it in that form too.
std::string Base64OfHex(const std::string& hex) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  // Two hex digits make one byte, so "4f" becomes 0x4f. A lone last digit would be dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  std::string text;
  // Takes full groups of three bytes only, so the text never ends in '=' padding and can be
  // searched for as a plain substring. Thirty-two bytes give ten groups, or 40 characters.
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char keep a byte above 0x7f from being sign-extended over its
    // neighbours. Bytes 01 02 03 make 0x010203, whose six-bit parts 0, 16, 8 and 3 give "AQID".
    const unsigned triple = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kDigits[(triple >> shift) & 63]);
  }
  return text;  // the first 30 bytes: enough to find it
}

TEST(StudyProtocol, NoByteSentBeforeAClairvoyanceAnswerGivesTheTargetAway) {
  StudyServer server(StudyPlan('C'));
  std::string sent;  // every byte the server sent, in order
  // The raw exchange is used so that the status line and headers are searched as well as the body.
  const std::string joined = RawExchange(
      server.port(), "POST /api/participants HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  sent += joined;
  // The body begins four bytes past the start of the blank line that ends the headers.
  const json participant = json::parse(joined.substr(joined.find("\r\n\r\n") + 4));
  const std::string token = participant["token"];
  std::set<std::string> dealShapes;
  std::set<int> targets;
  // Six deals use up both runs of three that the plan gives a participant.
  for (int i = 0; i < 6; ++i) {
    const std::string dealt = RawExchange(
        server.port(), "POST /api/trials HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                           "\r\nConnection: close\r\n\r\n");
    sent += dealt;
    const json trial = json::parse(dealt.substr(dealt.find("\r\n\r\n") + 4));
    // The deal's header, and its body with the values of the trial's number, run, index,
    // places and commitment blanked: the same for every trial, whatever its target.
    json blanked = trial;
    for (const char* key : {"trial", "run", "index", "places", "commitment"}) blanked[key] = "#";
    // The headers are kept as sent, so one that varied between deals would add a second shape. The
    // json library sorts keys when dumping, so the order of keys in the body is not compared.
    const std::string shape = dealt.substr(0, dealt.find("\r\n\r\n")) + blanked.dump();
    dealShapes.insert(shape);
    EXPECT_EQ(dealt.find("target"), std::string::npos) << dealt;
    EXPECT_EQ(dealt.find("nonce"), std::string::npos) << dealt;
    const HttpAnswer answer =
        Call(server.port(), "POST", "/api/trials/" + std::to_string(trial["trial"].get<int>()) + "/answer",
             R"({"answer": 1, "elapsed_ms": 700})", token);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const std::string nonce = answer.Json()["nonce"];
    targets.insert(answer.Json()["target"].get<int>());
    std::string upper = nonce;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    std::string raw;
    for (std::size_t k = 0; k < nonce.size(); k += 2) {
      raw.push_back(static_cast<char>(std::stoi(nonce.substr(k, 2), nullptr, 16)));
    }
    // Looks for the nonce as lower-case hex, upper-case hex, its first 16 raw bytes and base64, in
    // all that was sent so far, earlier answers included. This must run before the answer's body
    // is added to `sent`, or the nonce would be found each time.
    for (const std::string& form : {nonce, upper, raw.substr(0, 16), Base64OfHex(nonce)}) {
      EXPECT_EQ(sent.find(form), std::string::npos) << "trial " << i;
    }
    // Only now does the answer open the commitment.
    sent += answer.body;
  }
  // A single shape over six deals means nothing outside the blanked values differed from one trial
  // to another.
  EXPECT_EQ(dealShapes.size(), 1u);
}

}  // namespace
}  // namespace morvane::testing
