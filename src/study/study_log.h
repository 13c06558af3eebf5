// The study's public log while the server runs: the tree over the store's nodes, and its latest
// signed checkpoint, signed anew within a second of every stored trial.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "study/checkpoint.h"
#include "study/merkle_tree.h"
#include "study/signing_key.h"

namespace morvane::study {

// Keeps a signed checkpoint of the log at `size` entries (the store's list of them).
using CheckpointKeeper = std::function<void(std::uint64_t size, const std::string& note)>;

// The longest a stored trial waits for a checkpoint that holds it, and the least time between
// two signings, so that a busy log is not signed once per trial.
inline constexpr std::chrono::milliseconds kMostCheckpointDelay{1000};
inline constexpr std::chrono::milliseconds kSigningPause{50};

class StudyLog {
 public:
  // Signs the checkpoint of the tree as `nodes` hold it now and hands it to `keep`. The nodes
  // are read from the signer's thread too, so they must allow reading from any thread.
  StudyLog(NodeStore& nodes, SigningKey key, std::string origin, CheckpointKeeper keep);
  // Stops the signer.
  ~StudyLog();
  // Stops the signer, then signs the log as committed now if the latest checkpoint lacks some
  // of it, so that a server's every stored trial is in a checkpoint kept before its store
  // closes. Nothing is signed after it.
  void Finish();
  StudyLog(const StudyLog&) = delete;
  StudyLog& operator=(const StudyLog&) = delete;

  // Told once a trial's entry is committed: a checkpoint holding it is signed within
  // kMostCheckpointDelay. Safe from any thread, at any time in the log's life.
  void Stored(std::uint64_t entry);
  // The same as a callable that stays harmless after the log is gone, for a store to keep.
  [[nodiscard]] std::function<void(std::uint64_t)> StoredListener() const;

  // The latest signed checkpoint's note, and its size.
  [[nodiscard]] std::string LatestCheckpoint() const;
  [[nodiscard]] std::uint64_t LatestSize() const;
  [[nodiscard]] const VerifierKey& Key() const { return verifier_; }
  // The tree over the committed nodes, for proofs.
  [[nodiscard]] MerkleTree Tree() const { return MerkleTree(nodes_); }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t committed = 0;  // entries known committed
    bool stopping = false;
  };

  void SignLoop();
  void StopSigner();
  // Signs the tree of every committed entry; false when the nodes cannot be read (tried again
  // later).
  bool SignCommitted();

  NodeStore& nodes_;
  const SigningKey key_;
  const VerifierKey verifier_;
  const CheckpointKeeper keep_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  mutable std::mutex latestMutex_;
  std::string latestNote_;
  std::uint64_t latestSize_ = 0;
  std::thread signer_;
};

}  // namespace morvane::study
