// The log's endpoints against a real server on loopback: checkpoints signed by the study's key,
// every entry's inclusion and every size's consistency proved against them, the entries served
// as they were hashed, in pages, ranges outside the log refused, and a restart that keeps it all.
#include "server/log_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "study/checkpoint.h"
#include "study/merkle_proof.h"
#include "study/merkle_tree.h"
#include "support/script_runner.h"
#include "support/study_server.h"

namespace morvane::testing {
namespace {

using nlohmann::json;
using study::LogHash;

// A participant's whole runs; the entries the answers name.
std::vector<std::uint64_t> AnswerEveryTrial(const StudyServer& server) {
  // Answers are read in the order TakeEveryRun gives them. Each answer is a const json, so it must
  // hold "entry": operator[] on a const object inserts nothing for a missing key.
  std::vector<std::uint64_t> entries;
  for (const json& answer : TakeEveryRun(server)) entries.push_back(answer["entry"]);
  return entries;
}

// The checks here are EXPECT and not ASSERT because ASSERT needs a function that returns void. A
// key that does not parse is recorded as a failure and an empty key returned, so the caller's
// comparisons run on without dereferencing an empty optional.
study::VerifierKey KeyOf(const StudyServer& server) {
  const HttpAnswer answer = Call(server.port(), "GET", "/api/key");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
  const std::optional<study::VerifierKey> key = study::ParseVerifierKey(answer.body);
  EXPECT_TRUE(key) << answer.body;
  return key.value_or(study::VerifierKey{});
}

// The served checkpoint once it holds `size` entries, checked against the key; the wait is
// bounded, a checkpoint that never comes fails the test.
study::Checkpoint CheckpointOf(const StudyServer& server, const study::VerifierKey& key,
                               std::uint64_t size) {
  // The steady clock is used so that a change of the system's time can neither cut the wait short
  // nor stretch it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const HttpAnswer answer = Call(server.port(), "GET", "/api/checkpoint");
    EXPECT_EQ(answer.status, 200u);
    const study::CheckpointCheck check = study::VerifyCheckpoint(answer.body, key);
    EXPECT_TRUE(check.checkpoint) << check.problem << "\n" << answer.body;
    // A note that fails the check ends the wait at once, as the lines below dereference the
    // optional. The caller gets a default checkpoint, and the test has already failed.
    if (!check.checkpoint) return {};
    // The loop ends on a log that is large enough or on the deadline, and the equality then judges
    // both. Asked for 7, a size still at 5 after ten seconds fails, and so does a log already at
    // 13, which would never come back to 7.
    if (check.checkpoint->size >= size || std::chrono::steady_clock::now() > deadline) {
      EXPECT_EQ(check.checkpoint->size, size);
      return *check.checkpoint;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Every entry from 0 to `size` - 1 through the endpoint, page after page.
std::vector<std::string> FetchEntries(const StudyServer& server, std::uint64_t size) {
  std::vector<std::string> entries;
  std::uint64_t start = 0;
  while (start < size) {
    // Each request asks for the whole rest of the range and leaves it to the server to cut the
    // page, so the same loop works for whatever page size is set.
    const HttpAnswer page =
        Call(server.port(), "GET",
             "/api/entries?start=" + std::to_string(start) + "&end=" + std::to_string(size));
    EXPECT_EQ(page.status, 200u) << page.body;
    // A missing Entries-Next counts as 0, since stoull throws on empty text. The check that the
    // next start has moved forward then fails and ends the loop, which would otherwise ask for the
    // same page again.
    const std::uint64_t next = std::stoull(page.entriesNext.empty() ? "0" : page.entriesNext);
    EXPECT_GT(next, start);
    if (page.status != 200 || next <= start) return entries;
    // A page of one entry may be a plan with line feeds of its own, so it is not split: just the
    // final byte, the feed the endpoint adds, is taken off. Pages of several entries hold none
    // with a feed inside, so there each feed ends an entry.
    if (next == start + 1) {
      entries.push_back(page.body.substr(0, page.body.size() - 1));
    } else {
      std::size_t at = 0;
      while (at < page.body.size()) {
        const std::size_t end = page.body.find('\n', at);
        entries.push_back(page.body.substr(at, end - at));
        at = end + 1;
      }
    }
    // Fetching began at entry 0, so the count so far must equal the index of the next entry. A
    // page split into too many or too few pieces shows up here.
    EXPECT_EQ(entries.size(), next);
    EXPECT_TRUE(page.body.ends_with('\n'));
    start = next;
  }
  return entries;
}

// The order of the hashes is kept, as the verifiers take the path as a sequence. value() throws on
// text that is no hash, which fails the test instead of letting a shortened path through.
std::vector<LogHash> Path(const json& hashes) {
  std::vector<LogHash> path;
  for (const json& hash : hashes)
    path.push_back(study::ParseLogHashHex(hash.get<std::string>()).value());
  return path;
}

TEST(LogEndpoints, CheckpointsProveEveryEntryAndEveryEarlierSize) {
  StudyServer server(StudyPlanWithLateLooks('C'));
  // The entry is compared and hashed as bytes, so the plan is dumped in the same compact form that
  // entry 0 is expected to have. Other spacing would give another leaf hash and another origin.
  const std::string plan = StudyPlanWithLateLooks('C').dump();
  const study::VerifierKey key = KeyOf(server);
  EXPECT_EQ(key.origin, study::StudyOrigin(plan));
  EXPECT_EQ(key, server.log().Key());

  // Before any trial: the plan alone.
  const study::Checkpoint first = CheckpointOf(server, key, 1);
  EXPECT_EQ(first.head, study::LeafHash(plan));

  // Two participants answer six trials each. Those 12 receipts and the plan at entry 0 make the 13
  // entries that the sizes below rely on.
  std::vector<std::uint64_t> receipts = AnswerEveryTrial(server);
  for (const std::uint64_t entry : AnswerEveryTrial(server)) receipts.push_back(entry);
  ASSERT_EQ(receipts.size(), 12u);
  const study::Checkpoint latest = CheckpointOf(server, key, 13);

  // The entries are the bytes the tree holds: a tree of them has the checkpoint's head.
  const std::vector<std::string> entries = FetchEntries(server, 13);
  ASSERT_EQ(entries.size(), 13u);
  EXPECT_EQ(entries[0], plan);
  // This second tree is built from the fetched bytes alone. Its heads for smaller sizes serve as
  // the expected values further down, so the server's proofs are not checked against the server's
  // own word.
  study::MemoryNodeStore nodes;
  study::MerkleTree mine(nodes);
  for (const std::string& entry : entries) (void)mine.Append(entry);
  EXPECT_EQ(*mine.Head(13), latest.head);

  for (std::uint64_t entry = 0; entry < 13; ++entry) {
    const HttpAnswer answer =
        Call(server.port(), "GET", "/api/proof?entry=" + std::to_string(entry) + "&size=13");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const json proof = answer.Json();
    EXPECT_EQ(proof["entry"], entry);
    EXPECT_EQ(proof["size"], 13);
    // The leaf is hashed again from the fetched entry, and the leaf_hash in the answer is merely
    // compared with it. The inclusion proof therefore ties the served bytes to the signed head.
    const LogHash leaf = study::LeafHash(entries[entry]);
    EXPECT_EQ(proof["leaf_hash"], study::LogHashHex(leaf));
    EXPECT_TRUE(study::VerifyInclusion(leaf, entry, 13, Path(proof["path"]), latest.head)) << entry;
  }
  // Both ends are part of the range: from 0, the empty tree, and from 13, where the two trees are
  // the same.
  for (std::uint64_t from = 0; from <= 13; ++from) {
    const HttpAnswer answer =
        Call(server.port(), "GET", "/api/consistency?from=" + std::to_string(from) + "&to=13");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_TRUE(study::VerifyConsistency(from, *mine.Head(from), 13, latest.head,
                                         Path(answer.Json()["path"])))
        << from;
  }

  // The store keeps the checkpoints it signed, the first and the latest among them; it keeps
  // each with its next commit, which may come after the log has shown it.
  auto kept = server.store().Checkpoints();
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       (kept.empty() || kept.back().first < 13) && std::chrono::steady_clock::now() < deadline;
       kept = server.store().Checkpoints()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // With at least two kept, the first and the last are different checkpoints. How many lie between
  // them is not fixed here.
  ASSERT_GE(kept.size(), 2u);
  EXPECT_EQ(kept.front().first, 1u);
  EXPECT_EQ(kept.back().first, 13u);
  // Starting at 0 and asking for strict growth rules out a checkpoint of size 0 as well as two of
  // the same size.
  std::uint64_t previous = 0;
  for (const auto& [size, note] : kept) {
    const study::CheckpointCheck check = study::VerifyCheckpoint(note, key);
    ASSERT_TRUE(check.checkpoint) << check.problem;
    EXPECT_EQ(check.checkpoint->size, size);
    EXPECT_EQ(check.checkpoint->head, *mine.Head(size));
    EXPECT_GT(size, previous);
    previous = size;
  }
}

TEST(LogEndpoints, LongRangesComeInPagesAndAPlanOfManyLinesAlone) {
  // Four entries a page makes a log of seven need several pages. The plan is indented and ends in
  // a line feed, so it must be served alone and still come back byte for byte.
  StudyServerSettings settings;
  settings.entriesPerPage = 4;
  settings.planText = StudyPlan('P').dump(2) + "\n";
  StudyServer server(StudyPlan('P'), settings);
  ASSERT_EQ(AnswerEveryTrial(server).size(), 6u);
  (void)CheckpointOf(server, KeyOf(server), 7);

  struct Page {
    std::uint64_t start, end, next;
  };
  // Each row is a start, an end and the next start expected. From 0 the plan goes alone, so next
  // is 1; from 1 the limit of four gives 1 + 4 = 5; from 5 the two left reach 7. The last two
  // ranges fit into one page.
  for (const Page page :
       {Page{0, 7, 1}, Page{1, 7, 5}, Page{5, 7, 7}, Page{2, 4, 4}, Page{6, 7, 7}}) {
    const HttpAnswer answer = Call(
        server.port(), "GET",
        "/api/entries?start=" + std::to_string(page.start) + "&end=" + std::to_string(page.end));
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.entriesNext, std::to_string(page.next)) << page.start << "-" << page.end;
    std::string expected;
    for (const std::string& entry : server.store().Entries(page.start, page.next)) {
      expected += entry + "\n";
    }
    EXPECT_EQ(answer.body, expected);
  }
  const std::vector<std::string> entries = FetchEntries(server, 7);
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0], settings.planText);
  EXPECT_EQ(entries, server.store().Entries(0, 7));
}

TEST(LogEndpoints, RangesOutsideTheLogAndMalformedNumbersAreRefused) {
  StudyServer server(StudyPlan('C'));
  const HttpAnswer joined = Call(server.port(), "POST", "/api/participants");
  const std::string token = joined.Json()["token"];
  // Each trial is answered before the next is dealt, because a deal is refused while one is open.
  // Two answers and the plan give the three entries the table counts on.
  for (int i = 0; i < 2; ++i) {
    const HttpAnswer dealt = Call(server.port(), "POST", "/api/trials", "", token);
    ASSERT_EQ(Call(server.port(), "POST",
                   "/api/trials/" + std::to_string(dealt.Json()["trial"].get<int>()) + "/answer",
                   R"({"answer": 1, "elapsed_ms": 10})", token)
                  .status,
              200u);
  }
  // The log holds 3 entries.
  const char* const refused[] = {
      "/api/proof",
      "/api/proof?entry=0",
      "/api/proof?size=3",
      "/api/proof?entry=0&size=0",
      "/api/proof?entry=3&size=3",
      "/api/proof?entry=0&size=4",
      "/api/proof?entry=-1&size=3",
      "/api/proof?entry=+1&size=3",
      "/api/proof?entry=01&size=3",
      "/api/proof?entry=x&size=3",
      "/api/proof?entry=&size=3",
      "/api/proof?entry&size=3",
      "/api/proof?entry=0&size=3&size=3",
      "/api/proof?entry=0&size=99999999999999999999",
      "/api/proof?entry=0&size=18446744073709551615",
      "/api/consistency?from=2&to=1",
      "/api/consistency?from=0&to=4",
      "/api/consistency?from=1",
      "/api/consistency?to=2",
      "/api/entries?start=1&end=1",
      "/api/entries?start=2&end=1",
      "/api/entries?start=0&end=4",
      "/api/entries?start=0",
      "/api/entries",
  };
  // The rows sit just past each limit: entry must be below size, size at most 3, from not above
  // to, and start strictly below end. Of the two huge sizes one does not fit 64 bits, while the
  // other fits and is still outside the log.
  for (const char* target : refused) {
    const HttpAnswer answer = Call(server.port(), "GET", target);
    EXPECT_EQ(answer.status, 400u) << target << ": " << answer.body;
    EXPECT_TRUE(answer.Json().contains("error")) << target << ": " << answer.body;
  }
  // These are the nearest requests that are allowed: the last entry, parameters in either order, a
  // consistency proof from 0, and one from a size to itself.
  for (const char* target : {"/api/proof?entry=2&size=3", "/api/proof?size=3&entry=0",
                             "/api/consistency?from=0&to=3", "/api/consistency?from=3&to=3",
                             "/api/entries?start=2&end=3", "/api/checkpoint", "/api/key"}) {
    EXPECT_EQ(Call(server.port(), "GET", target).status, 200u) << target;
  }
  for (const char* target : {"/api/checkpoint", "/api/key", "/api/proof?entry=0&size=1"}) {
    EXPECT_EQ(Call(server.port(), "POST", target).status, 405u) << target;
  }
}

TEST(LogEndpoints, ARestartKeepsTheTreeTheKeyAndTheCheckpoints) {
  TempDir folder;
  StudyServerSettings settings;
  settings.folder = folder.path();
  // Key and checkpoint are declared outside the block so that they outlive the first server, which
  // is destroyed at the block's end before the second opens the same folder.
  study::VerifierKey key;
  study::Checkpoint before;
  {
    StudyServer server(StudyPlan('C'), settings);
    key = KeyOf(server);
    ASSERT_EQ(AnswerEveryTrial(server).size(), 6u);
    before = CheckpointOf(server, key, 7);
  }
  StudyServer server(StudyPlan('C'), settings);
  EXPECT_EQ(KeyOf(server), key);
  EXPECT_EQ(CheckpointOf(server, key, 7), before);
  ASSERT_EQ(AnswerEveryTrial(server).size(), 6u);
  const study::Checkpoint after = CheckpointOf(server, key, 13);
  const HttpAnswer answer = Call(server.port(), "GET", "/api/consistency?from=7&to=13");
  ASSERT_EQ(answer.status, 200u);
  // The old head was taken from the first server, so this proof shows that the second went on
  // appending to the same tree.
  EXPECT_TRUE(
      study::VerifyConsistency(7, before.head, 13, after.head, Path(answer.Json()["path"])));
  // Another plan in the same folder is refused.
  EXPECT_THROW(StudyServer(StudyPlan('P'), settings), std::runtime_error);
}

}  // namespace
}  // namespace morvane::testing
