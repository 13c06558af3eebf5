// Checkpoint notes: the signed-note format's own published key and signature reproduced, a
// signature that verifies, every changed byte and every other key refused, strict reading.
#include "study/checkpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "study/signing_key.h"

namespace morvane::study {
namespace {

// golang.org/x/mod/sumdb/note's example: its private key (base64 of 0x01 || seed), its verifier
// key, and its signature of two lines of text.
constexpr std::string_view kGoSeedBase64 = "AYEKFALVFGyNhPJEMzD1QIDr+Y7hfZx09iUvxdXHKDFz";
constexpr std::string_view kGoVerifierKey =
    "PeterNeumann+c74f20a3+ARpc2QcUPDhMQegwxbzhKqiBfsVkmqq/LDE4izWy10TW";
constexpr std::string_view kGoText =
    "If you think cryptography is the answer to your problem,\n"
    "then you don't know what your problem is.\n";
constexpr std::string_view kGoSignatureLine =
    "\xE2\x80\x94 PeterNeumann "
    "x08go/ZJkuBS9UG/"
    "SffcvIAQxVBtiFupLLr8pAcElZInNIuGUgYN1FFYC2pZSNXgKvqfqdngotpRZb6KE6RyyBwJnAM=\n";

SigningKey GoKey() {
  // Dereferenced unchecked, as the constant is known to parse. It decodes to 33 bytes, and the
  // first, the algorithm's number, is not part of the seed.
  const std::vector<unsigned char> bytes = *ParseBase64(kGoSeedBase64);
  KeySeed seed{};
  std::copy(bytes.begin() + 1, bytes.end(), seed.begin());
  return SigningKey::FromSeed(seed);
}

// Ed25519 signatures are deterministic, so the same seed and text must give the published
// signature byte for byte. Comparing with fixed strings finds format errors that a round trip
// through this code would hide.
TEST(CheckpointNote, ReproducesTheSignedNoteFormatsExample) {
  const SigningKey key = GoKey();
  const VerifierKey verifier = key.Verifier("PeterNeumann");
  EXPECT_EQ(VerifierKeyText(verifier), kGoVerifierKey);
  EXPECT_EQ(ParseVerifierKey(kGoVerifierKey), verifier);

  // The line is put together by hand because CheckpointNote only writes checkpoint bodies, and the
  // example's text is not one.
  std::vector<unsigned char> idAndSignature;
  const KeyId id = NoteKeyId(verifier);
  const Signature signature = key.Sign(kGoText);
  idAndSignature.insert(idAndSignature.end(), id.begin(), id.end());
  idAndSignature.insert(idAndSignature.end(), signature.begin(), signature.end());
  EXPECT_EQ(std::string(kSignatureLineStart) + "PeterNeumann " + Base64(idAndSignature) + "\n",
            kGoSignatureLine);
}

// From sha256sum: printf '\x00{"study": "Card guessing", "test_type": "C"}\n' | sha256sum
constexpr std::string_view kPlan = "{\"study\": \"Card guessing\", \"test_type\": \"C\"}\n";
constexpr std::string_view kPlanOrigin =
    "morvane/e128de0893f2b57133dc0b495080b89791df8fafa127130029d7a3df6395b2b2";

// GoogleTest builds a new fixture for each test, so keys are not shared between tests. Members are
// initialised in the order declared: `checkpoint_` needs `origin_`, and `verifier_` needs both
// `key_` and `origin_`.
class SignedCheckpoints : public ::testing::Test {
 protected:
  const SigningKey key_ = SigningKey::Generate();
  const SigningKey otherKey_ = SigningKey::Generate();
  const std::string origin_ = StudyOrigin(kPlan);
  // LeafHash serves only to get a value of the head's type; no tree of 12 entries stands behind
  // it.
  const Checkpoint checkpoint_{origin_, 12, LeafHash("a tree head")};
  const VerifierKey verifier_ = key_.Verifier(origin_);
};

TEST_F(SignedCheckpoints, ASignedCheckpointVerifies) {
  EXPECT_EQ(origin_, kPlanOrigin);
  const std::string note = SignCheckpoint(checkpoint_, key_);
  // Spelled out here instead of taken from CheckpointBody, so a change in the layout fails the
  // test even if writer and reader change together.
  const std::string body = origin_ + "\n12\n" + Base64(checkpoint_.head) + "\n";
  ASSERT_TRUE(note.starts_with(body + "\n" + std::string(kSignatureLineStart) + origin_ + " "));
  EXPECT_TRUE(note.ends_with("\n"));
  EXPECT_EQ(CheckpointBody(checkpoint_), body);

  const CheckpointCheck check = VerifyCheckpoint(note, verifier_);
  EXPECT_EQ(check.problem, "");
  EXPECT_EQ(check.checkpoint, checkpoint_);
  // The key id and signature: 68 bytes, 92 base64 characters.
  EXPECT_EQ(note.size(),
            body.size() + 1 + kSignatureLineStart.size() + origin_.size() + 1 + 92 + 1);
}

TEST_F(SignedCheckpoints, EveryChangedByteIsRefused) {
  const std::string note = SignCheckpoint(checkpoint_, key_);
  for (std::size_t i = 0; i < note.size(); ++i) {
    // The flips reach different checks: 0x20 swaps the case of a letter, 0x01 gives a neighbouring
    // character, and 0x80 leaves ASCII.
    for (const int flip : {0x01, 0x20, 0x80}) {
      std::string changed = note;
      changed[i] = static_cast<char>(changed[i] ^ flip);
      EXPECT_FALSE(VerifyCheckpoint(changed, verifier_).checkpoint)
          << "byte " << i << " ^ " << flip;
    }
    // The cuts run from the empty text to the note without its final LF, which must be refused
    // although its signature is complete.
    EXPECT_FALSE(VerifyCheckpoint(note.substr(0, i), verifier_).checkpoint) << "cut at " << i;
  }
  // Text after a good signature line is refused too, because the whole note is read before any
  // signature is checked.
  EXPECT_FALSE(VerifyCheckpoint(note + "x\n", verifier_).checkpoint);
  // The leading LF adds an empty first line, so the body has four lines.
  EXPECT_FALSE(VerifyCheckpoint("\n" + note, verifier_).checkpoint);
}

TEST_F(SignedCheckpoints, AnotherKeysSignatureIsRefused) {
  // The other key signs under the same origin, so the name on the line matches and only the key id
  // sets it apart. That is why the expected problem is a missing signature and not a bad one.
  const std::string byOther = SignCheckpoint(checkpoint_, otherKey_);
  EXPECT_EQ(VerifyCheckpoint(byOther, verifier_).problem,
            "the checkpoint is not signed by the study's key");
  EXPECT_TRUE(VerifyCheckpoint(byOther, otherKey_.Verifier(origin_)).checkpoint);

  // The study's key id on the other key's signature.
  const std::string body = CheckpointBody(checkpoint_);
  // CheckpointNote writes the id of the key it is given, so this line passes the name and id
  // comparison and fails only in the Ed25519 check.
  const std::string forged = CheckpointNote(checkpoint_, verifier_, otherKey_.Sign(body));
  EXPECT_EQ(VerifyCheckpoint(forged, verifier_).problem,
            "the checkpoint's signature by the study's key does not verify");

  // A checkpoint of another log, signed by the study's key.
  Checkpoint elsewhere = checkpoint_;
  elsewhere.origin = "morvane/another";
  // The signature itself is good. The origin is compared before any signature, so that is the
  // problem reported.
  EXPECT_EQ(VerifyCheckpoint(SignCheckpoint(elsewhere, key_), verifier_).problem,
            "the checkpoint is of the log morvane/another, not of " + origin_);
}

TEST_F(SignedCheckpoints, SignaturesOfOtherKeysArePassedOver) {
  const std::string mine = SignCheckpoint(checkpoint_, key_);
  const std::string theirs = SignCheckpoint(checkpoint_, otherKey_);
  // Skipping both LFs leaves the signature line with its own line end, ready to be joined to
  // others.
  const std::string theirLine = theirs.substr(theirs.find("\n\n") + 2);
  const std::string myLine = mine.substr(mine.find("\n\n") + 2);
  const std::string body = CheckpointBody(checkpoint_) + "\n";
  // One order makes the check step over a foreign line first; the other makes it succeed before
  // reaching one.
  for (const std::string& note : {body + theirLine + myLine, body + myLine + theirLine}) {
    EXPECT_EQ(VerifyCheckpoint(note, verifier_).checkpoint, checkpoint_) << note;
  }
  EXPECT_FALSE(VerifyCheckpoint(body + theirLine + theirLine, verifier_).checkpoint);
}

TEST_F(SignedCheckpoints, NotesThatAreNoCheckpointAreRefused) {
  const std::string head = Base64(checkpoint_.head);
  // A well-formed line, so that each case below has just the defect it is meant to show. It need
  // not match the altered bodies, since reading fails before signatures are checked.
  const std::string line = [&] {
    const std::string note = SignCheckpoint(checkpoint_, key_);
    return note.substr(note.find("\n\n") + 2);
  }();
  struct Case {
    std::string note;
    std::string_view problem;
  };
  // The cases follow the order of the checks in ReadCheckpointNote, as the first one that fails
  // names the problem. 18446744073709551616 is 2^64: its 20 digits pass the length limit and then
  // overflow. "AAAA" is valid base64 but gives 3 bytes, fewer than a key id.
  const Case cases[] = {
      {origin_ + "\n12\n" + head + "\n" + line, "the note has no blank line before its signatures"},
      {origin_ + "\n12\n\n" + line, "a checkpoint is three lines: origin, size and tree head"},
      {origin_ + "\n12\n" + head + "\nmore\n\n" + line,
       "a checkpoint is three lines: origin, size and tree head"},
      {"morvane/a b\n12\n" + head + "\n\n" + line, "the checkpoint's origin is not a name"},
      {origin_ + "\n012\n" + head + "\n\n" + line, "the checkpoint's size is not a number"},
      {origin_ + "\n-1\n" + head + "\n\n" + line, "the checkpoint's size is not a number"},
      {origin_ + "\n18446744073709551616\n" + head + "\n\n" + line,
       "the checkpoint's size is not a number"},
      {origin_ + "\n12\n" + Base64(std::vector<unsigned char>(31)) + "\n\n" + line,
       "the checkpoint's tree head is not 32 bytes in base64"},
      {origin_ + "\n12\n" + head + "\n\n", "the note has no signature"},
      {origin_ + "\n12\n" + head + "\n\n" + line.substr(0, line.size() - 1),
       "the note's last line has no line end"},
      {origin_ + "\n12\n" + head + "\n\n- " + line.substr(kSignatureLineStart.size()),
       "a signature line does not start with an em dash and a blank"},
      {origin_ + "\n12\n" + head + "\n\n" + std::string(kSignatureLineStart) + origin_ + "\n",
       "a signature line names no key"},
      {origin_ + "\n12\n" + head + "\n\n" + std::string(kSignatureLineStart) + origin_ + " AAAA\n",
       "a signature line holds no key id and signature in base64"},
  };
  for (const Case& c : cases) {
    const CheckpointCheck check = VerifyCheckpoint(c.note, verifier_);
    EXPECT_FALSE(check.checkpoint) << c.note;
    EXPECT_EQ(check.problem, c.problem) << c.note;
  }
  // The size is read up to the largest a tree can have.
  const std::string largest = "18446744073709551615";
  // Only read, not verified: `line` was signed for size 12, so VerifyCheckpoint would refuse this
  // note.
  EXPECT_EQ(
      ReadCheckpointNote(origin_ + "\n" + largest + "\n" + head + "\n\n" + line).checkpoint->size,
      UINT64_MAX);
}

TEST(VerifierKey, TextParsesBackAndOtherTextIsRefused) {
  const SigningKey key = SigningKey::Generate();
  const VerifierKey verifier = key.Verifier(StudyOrigin(kPlan));
  const std::string text = VerifierKeyText(verifier);
  EXPECT_EQ(ParseVerifierKey(text), verifier);
  EXPECT_EQ(ParseVerifierKey(text + "\n"), verifier);

  const std::size_t idAt = text.find('+') + 1;
  // Skips the id's 8 digits and the second '+', leaving the base64 of the algorithm's number and
  // the key.
  const std::string keyPart = text.substr(idAt + 9);
  std::vector<unsigned char> otherAlgorithm = *ParseBase64(keyPart);
  otherAlgorithm[0] = 0x02;
  std::string otherId = text;
  // Picks a digit that surely differs from the one there, whatever key was generated.
  otherId[idAt] = otherId[idAt] == '0' ? '1' : '0';
  std::string upperId = std::string(kGoVerifierKey);
  // The id starts at 13, after the 12 letters of "PeterNeumann" and the '+'. Its value stays the
  // same and only the case changes, so this pins the comparison as text.
  upperId.replace(13, 8, "C74F20A3");
  // Cutting 4 characters drops a whole base64 group, so what is left still decodes, but to 30
  // bytes instead of 33. The cut at `idAt + 8` removes the second '+', and the text from `idAt -
  // 1` on has an empty origin.
  const std::string refused[] = {
      otherId,
      upperId,
      text.substr(0, idAt) + text.substr(idAt, 8) + "+" + Base64(otherAlgorithm),
      text.substr(0, text.size() - 4),
      text.substr(0, idAt + 8),
      text.substr(idAt - 1),
      "morvane/a b" + text.substr(idAt - 1),
      text + "\n\n",
      "",
  };
  for (const std::string& other : refused) {
    EXPECT_FALSE(ParseVerifierKey(other).has_value()) << other;
  }
}

TEST(Base64, MatchesTheStandardsVectorsAndReadsOnlyItsOwnText) {
  struct Case {
    std::string_view bytes, text;
  };
  // RFC 4648, section 10.
  for (const Case c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                       Case{"foob", "Zm9vYg=="}, Case{"foobar", "Zm9vYmFy"}}) {
    const std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(Base64(bytes), c.text);
    // For the empty text this expects an empty vector, not a missing value.
    EXPECT_EQ(ParseBase64(c.text), bytes) << c.text;
  }
  // "Zh==" would decode to "f" just as "Zg==" does, with a stray low bit set. "Zm-v" uses the
  // URL-safe alphabet, and "Z" has only 6 bits, too few for a byte. The others have wrong padding
  // or a blank or line end.
  for (const std::string_view text :
       {"Zg=", "Zg", "Zh==", "Zm9v\n", " Zm9v", "Zm9v=", "Zm-v", "Z"}) {
    EXPECT_FALSE(ParseBase64(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace morvane::study
