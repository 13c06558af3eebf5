// The participant's log checks over a tree of six entries built here: each receipt's proof
// against a checkpoint, checkpoints against the one kept (grown, forked, shrunk, rewritten),
// entries against their receipts, and the kept key and checkpoint read back only when signed.
#include "participant/log_witness.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "study/merkle_tree.h"
#include "study/signing_key.h"

namespace morvane::participant {
namespace {

using nlohmann::json;

// Six entries with targets 1, 2, 3, 4, 5, 1, their exact bytes, and the tree over them. The
// methods play the server's part, giving checkpoints and the JSON replies that the checks read.
struct Log {
  Log() {
    for (int i = 0; i < 6; ++i) {
      entries.push_back(json{{"line", "line " + std::to_string(i)}, {"places", "41523"},
                             {"target", i % 5 + 1}, {"answer", 3}}
                            .dump());
      // The tree takes the same dumped bytes that `entries` keeps, so hashing entries[i] gives
      // leaf i.
      tree.Append(entries.back());
    }
  }
  // The head is dereferenced unchecked, so `size` must be one the tree has a head for; the tests
  // stay within 1 to 6.
  [[nodiscard]] study::Checkpoint At(std::uint64_t size) const {
    return {"morvane/test", size, *tree.Head(size)};
  }
  [[nodiscard]] std::string Proof(std::uint64_t entry, std::uint64_t size) const {
    json path = json::array();
    for (const study::LogHash& hash : tree.InclusionProof(entry, size).path) {
      path.push_back(study::LogHashHex(hash));
    }
    return json{{"entry", entry}, {"size", size}, {"leaf_hash", study::LogHashHex(tree.Leaf(entry))},
                {"path", path}}
        .dump();
  }
  [[nodiscard]] std::string Consistency(std::uint64_t from, std::uint64_t to) const {
    json path = json::array();
    for (const study::LogHash& hash : tree.ConsistencyProof(from, to).path) {
      path.push_back(study::LogHashHex(hash));
    }
    return json{{"from", from}, {"to", to}, {"path", path}}.dump();
  }
  std::vector<std::string> entries;
  // Must stay declared before `tree`, whose initializer takes it.
  study::MemoryNodeStore nodes;
  study::MerkleTree tree{nodes};
};

// The same proof with one character of its first path hash changed.
std::string Tampered(std::string proof) {
  // The searched text `"path":["` is 9 characters long, so `at` lands on the first digit of the
  // first hash. The proof passed in must have a non-empty path.
  const std::size_t at = proof.find("\"path\":[\"") + 9;
  // '0' becomes '1' and anything else becomes '0'. The digit thus changes in every case and stays
  // valid hex, so the hash still parses and the failure comes from the verification itself.
  proof[at] = proof[at] == '0' ? '1' : '0';
  return proof;
}

TEST(LogWitnessTest, EveryEntryIsProvedInEveryTreeThatHoldsIt) {
  const Log log;
  // 1 + 2 + ... + 6 = 21 pairs of entry and size, among them the tree of one entry, whose path is
  // empty.
  for (std::uint64_t size = 1; size <= 6; ++size) {
    for (std::uint64_t entry = 0; entry < size; ++entry) {
      EXPECT_EQ(CheckInclusion(log.Proof(entry, size), log.entries[entry], entry, log.At(size)),
                std::nullopt)
          << entry << " of " << size;
    }
  }
}

TEST(LogWitnessTest, AnInclusionThatDoesNotHoldIsNamed) {
  const Log log;
  Log other;
  // This changes the string alone; the tree inside `other` was filled by its constructor and still
  // holds the old entry 4. That is why a second tree is built from the changed list.
  other.entries[4] = "changed";
  study::MemoryNodeStore otherNodes;
  study::MerkleTree otherTree(otherNodes);
  for (const std::string& entry : other.entries) otherTree.Append(entry);
  const study::Checkpoint otherHead{"morvane/test", 6, *otherTree.Head(6)};
  struct Case {
    const char* what;
    std::string proof, bytes;
    std::uint64_t entry;
    study::Checkpoint checkpoint;
    const char* names;
  };
  // Each row passes the checks ahead of the one it is meant for, and `names` is a piece of that
  // check's message. In the row with the other head, entry 2 is the same in both trees, so its
  // leaf agrees and the mismatch shows only when the path is followed to the head.
  const Case cases[] = {
      {"the entry's bytes changed", log.Proof(2, 6), "changed", 2, log.At(6), "another leaf"},
      {"a proof for another size", log.Proof(2, 5), log.entries[2], 2, log.At(6), "another entry or tree size"},
      {"a proof for another entry", log.Proof(3, 6), log.entries[2], 2, log.At(6), "another entry or tree size"},
      {"a path hash changed", Tampered(log.Proof(2, 6)), log.entries[2], 2, log.At(6), "not in the signed tree"},
      {"a checkpoint of a tree that holds another entry 4", log.Proof(2, 6), log.entries[2], 2,
       otherHead, "not in the signed tree"},
      {"no path", R"({"entry":2,"size":6,"leaf_hash":")" + study::LogHashHex(log.tree.Leaf(2)) + "\"}",
       log.entries[2], 2, log.At(6), "no path"},
      {"not JSON", "<html>", log.entries[2], 2, log.At(6), "not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> fault = CheckInclusion(c.proof, c.bytes, c.entry, c.checkpoint);
    // Ends the test when no fault came back, since the next line dereferences it.
    ASSERT_TRUE(fault.has_value());
    EXPECT_NE(fault->find(c.names), std::string::npos) << *fault;
  }
}

TEST(LogWitnessTest, ALaterCheckpointMustOnlyHaveAppended) {
  const Log log;
  for (std::uint64_t from = 1; from <= 6; ++from) {
    for (std::uint64_t to = from; to <= 6; ++to) {
      // With equal sizes CheckConsistency compares the heads and does not read the body, so an
      // empty one will do.
      EXPECT_EQ(CheckConsistency(from < to ? log.Consistency(from, to) : "", log.At(from), log.At(to)),
                std::nullopt)
          << from << " to " << to;
    }
  }
  // A checkpoint that claims 4 entries but carries the head of the tree of 5, and so disagrees
  // with log.At(4) at the same size.
  study::Checkpoint forked = log.At(4);
  forked.head = log.At(5).head;
  study::Checkpoint elsewhere = log.At(6);
  elsewhere.origin = "morvane/other";
  struct Case {
    const char* what;
    std::string proof;
    study::Checkpoint kept, later;
    const char* names;
  };
  // The order of the checks decides which message a row meets. The smaller tree and the other log
  // are refused before their proofs are parsed. The row with `forked` as the kept tree has size 4
  // while its proof says "from" 3, so it stops at the sizes and does not reach the path.
  const Case cases[] = {
      {"two trees of one size", "", log.At(4), forked, "forked"},
      {"a smaller tree", log.Consistency(3, 5), log.At(5), log.At(3), "shrank"},
      {"a path hash changed", Tampered(log.Consistency(3, 6)), log.At(3), log.At(6), "rewritten"},
      {"a proof from a kept tree the log never had", log.Consistency(3, 6), forked, log.At(6), "for other sizes"},
      {"a proof for other sizes", log.Consistency(2, 6), log.At(3), log.At(6), "for other sizes"},
      {"another log", log.Consistency(3, 6), log.At(3), elsewhere, "two logs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> fault = CheckConsistency(c.proof, c.kept, c.later);
    ASSERT_TRUE(fault.has_value());
    EXPECT_NE(fault->find(c.names), std::string::npos) << *fault;
  }
}

TEST(LogWitnessTest, AnEntryMustHoldItsReceiptsTrial) {
  // Target and answer are JSON numbers here, while the receipt holds an int and a character; both
  // sides are compared as text. The "participant" field has no counterpart in the receipt and must
  // not disturb the match.
  const std::string entry =
      R"({"participant":1,"places":"41523","target":3,"answer":5,"line":"the line"})";
  const HeldReceipt receipt{7, "the line", "41523", 3, '5'};
  EXPECT_EQ(CheckEntry(entry, receipt), std::nullopt);
  struct Case {
    HeldReceipt receipt;
    const char* names;
  };
  // Each row differs from the matching receipt in one field, so the message has to name that
  // field.
  const Case cases[] = {
      {{7, "another line", "41523", 3, '5'}, "another line"},
      {{7, "the line", "14523", 3, '5'}, "other places"},
      {{7, "the line", "41523", 4, '5'}, "another target"},
      {{7, "the line", "41523", 3, '4'}, "another answer"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> fault = CheckEntry(entry, c.receipt);
    ASSERT_TRUE(fault.has_value()) << c.names;
    EXPECT_NE(fault->find(c.names), std::string::npos) << *fault;
    // The 7 comes from the receipt, as the entry's JSON does not hold its own number.
    EXPECT_NE(fault->find("entry 7"), std::string::npos) << *fault;
  }
  // Valid JSON, but an array and not an object.
  EXPECT_NE(CheckEntry("[1]", receipt), std::nullopt);
}

TEST(LogWitnessTest, AKeptLogIsReadBackOnlyWhenItsNoteIsSignedByItsKey) {
  const Log log;
  const study::SigningKey signer = study::SigningKey::Generate();
  const study::VerifierKey key = signer.Verifier("morvane/test");
  // The key's text and the signed note are what gets written; the parsed key and checkpoint beside
  // them are rebuilt on reading, which the comparisons below confirm.
  KeptLog kept{key, study::VerifierKeyText(key), study::SignCheckpoint(log.At(5), signer), log.At(5)};
  const std::optional<KeptLog> read = ParseKeptLog(FormatKeptLog(kept));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->key, key);
  EXPECT_EQ(read->checkpoint, log.At(5));
  EXPECT_EQ(read->checkpointNote, kept.checkpointNote);

  const study::SigningKey stranger = study::SigningKey::Generate();
  KeptLog resigned = kept;
  // The same checkpoint with a genuine signature, but by a key other than the one on the file's
  // first line.
  resigned.checkpointNote = study::SignCheckpoint(log.At(5), stranger);
  EXPECT_FALSE(ParseKeptLog(FormatKeptLog(resigned)).has_value());
  std::string edited = FormatKeptLog(kept);
  // Raises the size line of the signed note from 5 to 6 and leaves the signature as it was, so the
  // signature no longer fits the text.
  edited.replace(edited.find("\n5\n"), 3, "\n6\n");
  EXPECT_FALSE(ParseKeptLog(edited).has_value());
  // Has no line end, so it is refused before any key is parsed.
  EXPECT_FALSE(ParseKeptLog("").has_value());
}

}  // namespace
}  // namespace morvane::participant
