// The participant's reading of the study's replies: JSON fields checked with nlohmann/json,
// the commitment opened with libsodium's SHA-256, the record line parsed by the record layer.
#include "participant/study_protocol.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "record/trial_record.h"

namespace morvane::participant {
namespace {

using nlohmann::json;

// Reads the server's JSON replies into checked structs, and then judges whether a stored answer
// agrees with what the participant saw. Each reply parser returns either a filled struct or a
// sentence about the first field that fails. RunPlanOf derives the run's settings from the
// enrolment, AnswerBody writes the request, and CheckStoredAnswer compares the deal, the key, the
// time and the plan with the server's result, using CommitmentOpens for the hash. No state is kept
// between calls.
constexpr std::size_t kHashHexLength = 64;
// Counts raw bytes, so the nonce's hex text is twice as long.
constexpr std::size_t kNonceBytes = 32;

// With exceptions off, bad JSON comes back as a discarded value. Arrays and bare values are
// refused too, so callers can look up keys at once.
[[nodiscard]] std::optional<json> ParseObject(std::string_view body) {
  json value = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

[[nodiscard]] bool IsHex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// An id as the server gives it, a string or a whole number, as it goes into a path: only
// characters that need no escaping there.
[[nodiscard]] std::optional<std::string> IdOf(const json& value) {
  // The string "7" and the number 7 both give "7", while -7 and 7.5 give nothing.
  std::string id;
  if (value.is_string()) {
    id = value.get<std::string>();
  } else if (value.is_number_unsigned()) {
    id = std::to_string(value.get<std::uint64_t>());
  } else {
    return std::nullopt;
  }
  const bool plain = !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
  if (!plain) return std::nullopt;
  return id;
}

// A fraction is refused, even 3.0. An unsigned value above the signed range turns negative in the
// conversion, so callers must check a lower bound as well as an upper one.
[[nodiscard]] std::optional<std::int64_t> WholeOf(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// A setting's digit: a one-character string "1".."9" (as the plan holds it) or the number.
[[nodiscard]] std::optional<char> DigitOf(const json& object, const char* key, char low, char high) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  char digit = 0;
  if (it->is_string() && it->get_ref<const std::string&>().size() == 1) {
    digit = it->get_ref<const std::string&>()[0];
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= 9) {
    digit = static_cast<char>('0' + it->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  // The bounds are characters like the digit: for a colour, 4 has become '4' by now and is refused
  // above '3'.
  if (digit < low || digit > high) return std::nullopt;
  return digit;
}

// Serves for an absent field and for one with a bad value alike, as in "the server's enrolment has
// no runs (1 or more)".
[[nodiscard]] std::string Missing(const char* reply, const char* key, const char* what) {
  return std::string("the server's ") + reply + " has no " + key + " (" + what + ")";
}

}  // namespace

Parsed<Enrolment> ParseEnrolment(std::string_view body) {
  constexpr const char* kReply = "enrolment";
  const std::optional<json> object = ParseObject(body);
  if (!object) return std::string("the server's enrolment is not a JSON object");
  Enrolment enrolment;
  const auto participant = object->find("participant");
  if (participant == object->end()) return Missing(kReply, "participant", "an id");
  std::optional<std::string> id = IdOf(*participant);
  if (!id) return Missing(kReply, "participant", "an id");
  enrolment.participant = *id;
  const auto token = object->find("token");
  // The order of these tests matters: the end iterator must not be dereferenced, and get_ref
  // throws on a value that is not a string.
  if (token == object->end() || !token->is_string() ||
      !IsHex(token->get_ref<const std::string&>(), kHashHexLength)) {
    return Missing(kReply, "token", "64 hex digits");
  }
  enrolment.token = token->get<std::string>();
  const auto testType = object->find("test_type");
  if (testType == object->end() || !testType->is_string() ||
      (*testType != "C" && *testType != "P")) {
    return Missing(kReply, "test_type", "\"C\" or \"P\"");
  }
  enrolment.testType = testType->get_ref<const std::string&>()[0];
  const std::optional<std::int64_t> runs = WholeOf(*object, "runs");
  if (!runs || *runs < 1) return Missing(kReply, "runs", "1 or more");
  // A larger count is cut to 1,000,000 and not refused, which also keeps the cast to int exact.
  enrolment.runs = static_cast<int>(std::min<std::int64_t>(*runs, 1'000'000));
  const std::optional<std::int64_t> trials = WholeOf(*object, "trials_per_run");
  // The message spells this range out as text, so it has to be changed together with
  // kTrialsPerRun.
  if (!trials || *trials < 1 || *trials > kTrialsPerRun) {
    return Missing(kReply, "trials_per_run", "1 to 25");
  }
  enrolment.trialsPerRun = static_cast<int>(*trials);
  // RunPlanOf uses the colour as an array index without a check of its own, so this range must
  // match the size of its table.
  const std::optional<char> colour = DigitOf(*object, "colour", '1', '3');
  if (!colour) return Missing(kReply, "colour", "\"1\" to \"3\"");
  const std::optional<char> sound = DigitOf(*object, "sound", '1', '4');
  if (!sound) return Missing(kReply, "sound", "\"1\" to \"4\"");
  const std::optional<char> visual = DigitOf(*object, "visual", '1', '4');
  if (!visual) return Missing(kReply, "visual", "\"1\" to \"4\"");
  enrolment.colour = *colour;
  enrolment.sound = *sound;
  enrolment.visual = *visual;
  return enrolment;
}

Parsed<DealtTrial> ParseDealtTrial(std::string_view body) {
  constexpr const char* kReply = "new trial";
  const std::optional<json> object = ParseObject(body);
  if (!object) return std::string("the server's new trial is not a JSON object");
  DealtTrial trial;
  const auto id = object->find("trial");
  if (id == object->end()) return Missing(kReply, "trial", "an id");
  std::optional<std::string> trialId = IdOf(*id);
  if (!trialId) return Missing(kReply, "trial", "an id");
  trial.trial = *trialId;
  const std::optional<std::int64_t> run = WholeOf(*object, "run");
  const std::optional<std::int64_t> index = WholeOf(*object, "index");
  // Zero is accepted for both numbers, and the upper bound keeps the casts to int exact.
  if (!run || *run < 0 || *run > 1'000'000) return Missing(kReply, "run", "a number");
  if (!index || *index < 0 || *index > 1'000'000) return Missing(kReply, "index", "a number");
  trial.run = static_cast<int>(*run);
  trial.index = static_cast<int>(*index);

  // As the record line holds them: "41523", or the five numbers.
  const auto places = object->find("places");
  // Stays empty when the field is absent or of another type, and the comparison with "12345" then
  // refuses it.
  std::string digits;
  if (places != object->end() && places->is_string()) {
    digits = places->get<std::string>();
  } else if (places != object->end() && places->is_array()) {
    for (const json& place : *places) {
      if (!place.is_number_integer() || place.get<std::int64_t>() < 0 || place.get<std::int64_t>() > 9) {
        // Clearing drops the digits gathered so far, so that one bad element fails the whole
        // array.
        digits.clear();
        break;
      }
      digits += static_cast<char>('0' + place.get<std::int64_t>());
    }
  }
  // A sorted copy is compared so that digits keeps the dealt order. "41523" sorts to "12345" and
  // passes, while "41123" sorts to "11234" and is refused.
  std::string sorted = digits;
  std::sort(sorted.begin(), sorted.end());
  if (sorted != "12345") return Missing(kReply, "places", "the five symbols 1 to 5, each once");
  for (std::size_t i = 0; i < trial.places.size(); ++i) trial.places[i] = digits[i] - '0';

  const auto commitment = object->find("commitment");
  // An absent or null commitment is no error here. CheckStoredAnswer, which knows the test type,
  // demands one for clairvoyance.
  if (commitment != object->end() && !commitment->is_null()) {
    if (!commitment->is_string() || !IsHex(commitment->get_ref<const std::string&>(), kHashHexLength)) {
      return Missing(kReply, "commitment", "64 hex digits or null");
    }
    trial.commitment = commitment->get<std::string>();
  }
  return trial;
}

// Checks only the form of the reply. Whether the hit, the nonce and the line agree with the trial
// is left to CheckStoredAnswer.
Parsed<StoredAnswer> ParseStoredAnswer(std::string_view body) {
  constexpr const char* kReply = "scored answer";
  const std::optional<json> object = ParseObject(body);
  if (!object) return std::string("the server's scored answer is not a JSON object");
  StoredAnswer stored;
  const std::optional<std::int64_t> target = WholeOf(*object, "target");
  if (!target || *target < 1 || *target > 5) return Missing(kReply, "target", "1 to 5");
  stored.target = static_cast<int>(*target);
  const auto nonce = object->find("nonce");
  if (nonce != object->end() && !nonce->is_null()) {
    if (!nonce->is_string() || !IsHex(nonce->get_ref<const std::string&>(), 2 * kNonceBytes)) {
      return Missing(kReply, "nonce", "64 hex digits or null");
    }
    stored.nonce = nonce->get<std::string>();
  }
  const auto hit = object->find("hit");
  if (hit == object->end() || !hit->is_boolean()) return Missing(kReply, "hit", "true or false");
  stored.hit = hit->get<bool>();
  const auto line = object->find("line");
  if (line == object->end() || !line->is_string()) return Missing(kReply, "line", "the record line");
  stored.line = line->get<std::string>();
  const auto entry = object->find("entry");
  // The unsigned test refuses negative numbers and fractions, which leaves zero to be refused by
  // itself.
  if (entry == object->end() || !entry->is_number_unsigned() || entry->get<std::uint64_t>() == 0) {
    return Missing(kReply, "entry", "its index in the log, 1 or more");
  }
  stored.entry = entry->get<std::uint64_t>();
  return stored;
}

// The outer optional tells whether the body speaks of a trial at all, the inner result whether
// that trial is well formed. {"trial": 7} alone therefore gives a sentence about the missing run,
// not an empty optional.
std::optional<Parsed<DealtTrial>> ParseStillOpenTrial(std::string_view body) {
  const std::optional<json> object = ParseObject(body);
  if (!object || !object->contains("trial")) return std::nullopt;
  return ParseDealtTrial(body);
}

bool IsQuitResult(std::string_view body) {
  const std::optional<json> object = ParseObject(body);
  if (!object) return false;
  const auto ended = object->find("run_ended");
  const auto line = object->find("line");
  // The comparison is with a JSON boolean, so 1 or "true" does not count. A reply whose line is
  // not null is not a quit either.
  return ended != object->end() && *ended == true && (line == object->end() || line->is_null());
}

std::string ErrorOf(std::string_view body) {
  const std::optional<json> object = ParseObject(body);
  if (object) {
    const auto error = object->find("error");
    if (error != object->end() && error->is_string()) return error->get<std::string>();
  }
  // Without an error string the start of the body has to serve, 200 bytes at most.
  std::string start(body.substr(0, 200));
  for (char& c : start) {
    // Bytes outside ASCII are caught whether char is signed (below ' ') or unsigned (above '~'),
    // each becoming one space.
    if (c < ' ' || c > '~') c = ' ';
  }
  return start;
}

RunPlan RunPlanOf(const Enrolment& enrolment) {
  // The screen colour the change-defaults screen sets for each colour code: RED, BLUE, BLACK.
  constexpr std::array<std::uint16_t, 3> kBackColours = {4, 1, 0};
  RunPlan plan;
  plan.testType = enrolment.testType;
  plan.colourCode = enrolment.colour;
  // The colour must be '1' to '3', as ParseEnrolment ensures: '2' gives index 1 and so the value
  // 1.
  plan.backColour = kBackColours[static_cast<std::size_t>(enrolment.colour - '1')];
  plan.soundMode = static_cast<std::uint16_t>(enrolment.sound - '0');
  plan.visualMode = static_cast<std::uint16_t>(enrolment.visual - '0');
  plan.trials = enrolment.trialsPerRun;
  return plan;
}

// Rebuilds the commitment as the SHA-256 of 33 bytes, the target's digit followed by the 32 nonce
// bytes, and compares it as hex. Input of the wrong form gives false before anything is hashed.
bool CommitmentOpens(std::string_view commitment, int target, std::string_view nonce) {
  if (target < 1 || target > 5 || !IsHex(commitment, kHashHexLength) ||
      !IsHex(nonce, 2 * kNonceBytes)) {
    return false;
  }
  std::array<unsigned char, 1 + kNonceBytes> opened{};
  // The digit is hashed as a character: target 3 goes in as the byte 0x33, not 0x03.
  opened[0] = static_cast<unsigned char>('0' + target);
  std::size_t got = 0;
  if (sodium_hex2bin(opened.data() + 1, kNonceBytes, nonce.data(), nonce.size(), nullptr, &got,
                     nullptr) != 0 ||
      got != kNonceBytes) {
    return false;
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
  crypto_hash_sha256(hash.data(), opened.data(), opened.size());
  // The extra character is for the terminating zero that sodium_bin2hex writes.
  std::array<char, 2 * crypto_hash_sha256_BYTES + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  for (std::size_t i = 0; i < kHashHexLength; ++i) {
    char c = commitment[i];
    // sodium_bin2hex writes lower case, while IsHex lets upper case through, so the commitment is
    // folded before the comparison.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (c != hex[i]) return false;
  }
  return true;
}

// Returns the first disagreement found, or nothing when all agree. The score comes first, then the
// commitment, then the record line field by field.
std::optional<std::string> CheckStoredAnswer(const TrialSeen& seen, const StoredAnswer& stored) {
  namespace col = record_columns;
  const int answer = seen.answer - '0';
  if (stored.hit != (answer == stored.target)) {
    return "the server scored answer " + std::string(1, seen.answer) + " on target " +
           std::to_string(stored.target) + (stored.hit ? " as a hit" : " as a miss");
  }
  // For the other test type a commitment or nonce is not looked at, even when one came.
  if (TestTypeOf(seen.plan.testType) == TestType::Clairvoyance) {
    if (!seen.deal.commitment) return std::string("the clairvoyance trial came without a commitment");
    if (!stored.nonce) return std::string("the server did not open its commitment: no nonce");
    if (!CommitmentOpens(*seen.deal.commitment, stored.target, *stored.nonce)) {
      return "the commitment does not open to target " + std::to_string(stored.target) +
             " with the nonce given";
    }
  }
  const ParsedTrial parsed = ParseTrial(stored.line);
  if (!parsed.ok()) {
    return "the server's record line is not one: " + std::string(DescribeLineFault(parsed.fault));
  }
  const TrialRecord& line = parsed.trial;
  // Names the column in the message, so the reader learns which field of the line differs.
  const auto differs = [](const RecordField& field) {
    return "the server's record line disagrees in " + std::string(field.name);
  };
  if (line.targetPlace != stored.target) return differs(col::kTargetPlace);
  if (line.answer != answer) return differs(col::kAnswer);
  if (line.colourCode != seen.plan.colourCode) return differs(col::kColourCode);
  for (std::size_t i = 0; i < seen.deal.places.size(); ++i) {
    if (line.placeSymbols[i] != seen.deal.places[i]) return differs(col::kPlaceSymbols);
  }
  if (line.soundMode != seen.plan.soundMode) return differs(col::kSoundMode);
  if (line.visualMode != seen.plan.visualMode) return differs(col::kVisualMode);
  if (line.testType != TestTypeOf(seen.plan.testType)) return differs(col::kTestType);
  // A negative time counts as 0, just as AnswerBody sends it.
  const std::int64_t millis = std::max<std::int64_t>(seen.elapsedMillis, 0);
  const std::int64_t down = millis / 1000 % 65536;
  // The line may hold the seconds rounded down or up: 2500 ms allows 2 or 3, and 2000 ms only 2.
  // Both wrap at 65536, so 65,535,500 ms allows 65535 or 0.
  const std::int64_t up = (millis + 999) / 1000 % 65536;
  if (line.elapsedSeconds != down && line.elapsedSeconds != up) return differs(col::kElapsedSeconds);
  return std::nullopt;
}

// Quitting is sent as the string "Q", an answer as a number: '3' after 1500 ms gives
// {"answer":3,"elapsed_ms":1500}. A key other than 'Q' must be a digit, since it is converted
// without a check.
std::string AnswerBody(char key, std::int64_t elapsedMillis) {
  json body;
  if (key == 'Q') {
    body["answer"] = "Q";
  } else {
    body["answer"] = key - '0';
  }
  body["elapsed_ms"] = std::max<std::int64_t>(elapsedMillis, 0);
  return body.dump();
}

}  // namespace morvane::participant
