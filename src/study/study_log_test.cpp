// The log's signer over a tree in memory: a checkpoint of the tree as it stands at once, a new
// one soon after entries are stored, each kept and each verifying with the study's key.
#include "study/study_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace morvane::study {
namespace {

struct Kept {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::string>> notes;
};

// Waits, bounded, until the log has signed `size` entries.
void AwaitSize(const StudyLog& log, std::uint64_t size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (log.LatestSize() < size && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(log.LatestSize(), size);
}

TEST(StudyLog, SignsTheTreeAtOnceAndAgainAfterEachStoredEntry) {
  MemoryNodeStore nodes;
  MerkleTree tree(nodes);
  (void)tree.Append("the plan");
  Kept kept;
  const SigningKey key = SigningKey::Generate();
  const std::string origin = StudyOrigin("the plan");
  {
    StudyLog log(nodes, key, origin, [&](std::uint64_t size, const std::string& note) {
      std::lock_guard lock(kept.mutex);
      kept.notes.emplace_back(size, note);
    });
    EXPECT_EQ(log.Key(), key.Verifier(origin));
    EXPECT_EQ(log.LatestSize(), 1u);
    const CheckpointCheck first = VerifyCheckpoint(log.LatestCheckpoint(), log.Key());
    ASSERT_TRUE(first.checkpoint) << first.problem;
    EXPECT_EQ(first.checkpoint->head, LeafHash("the plan"));

    for (std::uint64_t batch = 0; batch < 3; ++batch) {
      std::uint64_t last = 0;
      for (int i = 0; i < 5; ++i) last = tree.Append("trial " + std::to_string(batch * 5 + i));
      log.Stored(last);
      AwaitSize(log, last + 1);
      const CheckpointCheck check = VerifyCheckpoint(log.LatestCheckpoint(), log.Key());
      ASSERT_TRUE(check.checkpoint) << check.problem;
      EXPECT_EQ(check.checkpoint->head, *tree.Head(last + 1));
      // A trial told again, or an earlier one, signs nothing new.
      log.Stored(last - 2);
    }
  }
  std::lock_guard lock(kept.mutex);
  ASSERT_EQ(kept.notes.size(), 4u);
  std::uint64_t size = 1;
  for (const auto& [keptSize, note] : kept.notes) {
    EXPECT_EQ(keptSize, size);
    EXPECT_EQ(VerifyCheckpoint(note, key.Verifier(origin)).checkpoint->size, size);
    size += 5;
  }
}

// Entries committed just before a stop, told or not yet told, are in the last checkpoint kept;
// a log already signed over its every entry keeps nothing more.
TEST(StudyLog, FinishingSignsWhatTheLastCheckpointLacks) {
  struct Case {
    const char* name;
    int appended;
    bool told;
  };
  const Case cases[] = {
      {"stored and told just before", 3, true},
      {"stored but not yet told", 2, false},
      {"nothing new", 0, false},
  };
  for (const Case& c : cases) {
    MemoryNodeStore nodes;
    MerkleTree tree(nodes);
    (void)tree.Append("the plan");
    std::vector<std::uint64_t> kept;
    std::mutex keptMutex;
    StudyLog log(nodes, SigningKey::Generate(), "morvane/x",
                 [&](std::uint64_t size, const std::string&) {
                   std::lock_guard lock(keptMutex);
                   kept.push_back(size);
                 });
    std::uint64_t last = 0;
    for (int i = 0; i < c.appended; ++i) last = tree.Append("trial " + std::to_string(i));
    if (c.told) log.Stored(last);
    log.Finish();
    std::lock_guard lock(keptMutex);
    const std::uint64_t size = nodes.LeafCount();
    ASSERT_FALSE(kept.empty()) << c.name;
    EXPECT_EQ(kept.back(), size) << c.name;
    EXPECT_EQ(log.LatestSize(), size) << c.name;
    if (c.appended == 0) {
      EXPECT_EQ(kept.size(), 1u) << c.name;
    }
  }
}

TEST(StudyLog, AListenerOutlivingTheLogDoesNothing) {
  MemoryNodeStore nodes;
  MerkleTree(nodes).Append("the plan");
  std::function<void(std::uint64_t)> listener;
  {
    const StudyLog log(nodes, SigningKey::Generate(), "morvane/x",
                       [](std::uint64_t, const std::string&) {});
    listener = log.StoredListener();
  }
  listener(5);
}

TEST(StudyLog, ATreeThatCannotBeReadStopsTheStart) {
  struct Broken final : NodeStore {
    std::uint64_t LeafCount() const override { return 3; }
    LogHash Node(NodeId) const override { throw std::runtime_error("the disk is gone"); }
    void Keep(std::span<const KeptNode>) override {}
  } broken;
  EXPECT_THROW(StudyLog(broken, SigningKey::Generate(), "morvane/x",
                        [](std::uint64_t, const std::string&) {}),
               std::runtime_error);
}

}  // namespace
}  // namespace morvane::study
