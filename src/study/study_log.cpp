// The signer: one thread that wakes when a trial is stored, signs the tree as committed then,
// and pauses before the next signing, so that trials stored meanwhile share one checkpoint.
#include "study/study_log.h"

#include <algorithm>
#include <stdexcept>

namespace morvane::study {
namespace {

// After a signing that failed (the store could not be read), the next try.
constexpr std::chrono::milliseconds kRetryPause{200};

}  // namespace

StudyLog::StudyLog(NodeStore& nodes, SigningKey key, std::string origin, CheckpointKeeper keep)
    : nodes_(nodes),
      key_(std::move(key)),
      verifier_(key_.Verifier(std::move(origin))),
      keep_(std::move(keep)) {
  if (!SignCommitted()) throw std::runtime_error("the log's tree cannot be read");
  shared_->committed = latestSize_;
  signer_ = std::thread([this] { SignLoop(); });
}

StudyLog::~StudyLog() { StopSigner(); }

void StudyLog::StopSigner() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (signer_.joinable()) signer_.join();
}

void StudyLog::Finish() {
  StopSigner();
  // The signer may have stopped in its pause after a commit, or before it woke for one.
  try {
    if (nodes_.LeafCount() > LatestSize()) (void)SignCommitted();
  } catch (const std::exception&) {
    // A store that cannot be read now is signed over at the next start.
  }
}

void StudyLog::Stored(std::uint64_t entry) { StoredListener()(entry); }

std::function<void(std::uint64_t)> StudyLog::StoredListener() const {
  return [weak = std::weak_ptr<Shared>(shared_)](std::uint64_t entry) {
    const std::shared_ptr<Shared> shared = weak.lock();
    if (shared == nullptr) return;
    {
      std::lock_guard lock(shared->mutex);
      shared->committed = std::max(shared->committed, entry + 1);
    }
    shared->wake.notify_all();
  };
}

std::string StudyLog::LatestCheckpoint() const {
  std::lock_guard lock(latestMutex_);
  return latestNote_;
}

std::uint64_t StudyLog::LatestSize() const {
  std::lock_guard lock(latestMutex_);
  return latestSize_;
}

void StudyLog::SignLoop() {
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  for (;;) {
    shared.wake.wait(lock, [&] { return shared.stopping || shared.committed > LatestSize(); });
    if (shared.stopping) return;
    lock.unlock();
    const bool signedNow = SignCommitted();
    lock.lock();
    shared.wake.wait_for(lock, signedNow ? kSigningPause : kRetryPause,
                         [&] { return shared.stopping; });
  }
}

bool StudyLog::SignCommitted() {
  try {
    const std::uint64_t size = nodes_.LeafCount();
    const std::optional<LogHash> head = MerkleTree(nodes_).Head(size);
    if (!head) return false;
    const std::string note = SignCheckpoint({verifier_.origin, size, *head}, key_);
    keep_(size, note);
    std::lock_guard lock(latestMutex_);
    latestNote_ = note;
    latestSize_ = size;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace morvane::study
