// The tree's hashes through libsodium's SHA-256, and its heads and proofs walked down the
// ranges the tree splits into, each range a few complete subtrees read from the store.
#include "study/merkle_tree.h"

#include <sodium.h>

#include <bit>
#include <cassert>
#include <stdexcept>

#include "record/hex.h"

namespace morvane::study {
namespace {

void UseSodium() {
  [[maybe_unused]] static const int ready = sodium_init();
  assert(ready >= 0);
}

constexpr unsigned char kLeafPrefix = 0x00;
constexpr unsigned char kNodePrefix = 0x01;

// The largest power of two below n, for n >= 2: where the tree of n leaves splits.
[[nodiscard]] std::uint64_t SplitPoint(std::uint64_t n) {
  assert(n >= 2);
  return std::bit_floor(n - 1);
}

[[nodiscard]] std::string SizeRefusal(std::uint64_t size, std::uint64_t logSize) {
  return "the log holds " + std::to_string(logSize) + " entries, not " + std::to_string(size);
}

}  // namespace

LogHash LeafHash(std::string_view entry) {
  UseSodium();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, &kLeafPrefix, 1);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(entry.data()),
                            entry.size());
  LogHash hash{};
  crypto_hash_sha256_final(&state, hash.data());
  return hash;
}

LogHash NodeHash(const LogHash& left, const LogHash& right) {
  UseSodium();
  std::array<unsigned char, 1 + 2 * sizeof(LogHash)> bytes{};
  bytes[0] = kNodePrefix;
  std::copy(left.begin(), left.end(), bytes.begin() + 1);
  std::copy(right.begin(), right.end(), bytes.begin() + 1 + left.size());
  LogHash hash{};
  crypto_hash_sha256(hash.data(), bytes.data(), bytes.size());
  return hash;
}

LogHash EmptyTreeHash() {
  UseSodium();
  LogHash hash{};
  crypto_hash_sha256(hash.data(), nullptr, 0);
  return hash;
}

std::string LogHashHex(const LogHash& hash) { return LowerHex(hash); }

std::optional<LogHash> ParseLogHashHex(std::string_view text) {
  LogHash hash{};
  if (!ParseLowerHex(text, hash)) return std::nullopt;
  return hash;
}

std::uint64_t MemoryNodeStore::LeafCount() const { return levels_.empty() ? 0 : levels_[0].size(); }

LogHash MemoryNodeStore::Node(NodeId node) const {
  if (node.level >= levels_.size() || node.index >= levels_[node.level].size()) {
    throw std::out_of_range("the log's store holds no node " + std::to_string(node.level) + "/" +
                            std::to_string(node.index));
  }
  return levels_[node.level][node.index];
}

void MemoryNodeStore::Keep(std::span<const KeptNode> nodes) {
  for (const KeptNode& kept : nodes) {
    if (kept.node.level >= levels_.size()) levels_.resize(kept.node.level + 1);
    std::vector<LogHash>& level = levels_[kept.node.level];
    assert(kept.node.index == level.size());
    level.push_back(kept.hash);
  }
}

std::uint64_t MerkleTree::Append(std::string_view entry) { return AppendLeaf(LeafHash(entry)); }

std::uint64_t MerkleTree::AppendLeaf(const LogHash& leaf) {
  const std::uint64_t entry = store_.LeafCount();
  // A new right child closes its parent; the parent, if it is a right child, closes its own:
  // one node for each trailing one bit of the entry's index.
  std::vector<KeptNode> nodes{{NodeId{0, entry}, leaf}};
  LogHash hash = leaf;
  NodeId node{0, entry};
  while (node.index % 2 == 1) {
    hash = NodeHash(store_.Node({node.level, node.index - 1}), hash);
    node = {node.level + 1, node.index / 2};
    nodes.push_back({node, hash});
  }
  store_.Keep(nodes);
  return entry;
}

LogHash MerkleTree::Leaf(std::uint64_t entry) const {
  assert(entry < Size());
  return store_.Node({0, entry});
}

LogHash MerkleTree::RangeHash(std::uint64_t begin, std::uint64_t end) const {
  assert(begin < end);
  // The range is complete subtrees of falling size, each aligned on its size because the range
  // starts where the tree splits; its hash folds them from the right.
  std::vector<LogHash> parts;
  std::uint64_t at = begin;
  while (at < end) {
    const std::uint64_t width = std::bit_floor(end - at);
    assert(at % width == 0);
    parts.push_back(store_.Node({static_cast<unsigned>(std::countr_zero(width)), at / width}));
    at += width;
  }
  LogHash hash = parts.back();
  for (std::size_t i = parts.size() - 1; i-- > 0;) hash = NodeHash(parts[i], hash);
  return hash;
}

std::optional<LogHash> MerkleTree::Head(std::uint64_t size) const {
  if (size > Size()) return std::nullopt;
  if (size == 0) return EmptyTreeHash();
  return RangeHash(0, size);
}

ProofResult MerkleTree::InclusionProof(std::uint64_t entry, std::uint64_t size) const {
  if (size > Size()) return {{}, SizeRefusal(size, Size())};
  if (entry >= size) {
    return {{},
            "entry " + std::to_string(entry) + " is not in the tree of " + std::to_string(size) +
                " entries"};
  }
  // Down from the whole tree to the leaf, the sibling of each half that holds it; the proof
  // lists them from the leaf up.
  std::vector<LogHash> path;
  std::uint64_t begin = 0, end = size;
  while (end - begin > 1) {
    const std::uint64_t split = begin + SplitPoint(end - begin);
    if (entry < split) {
      path.push_back(RangeHash(split, end));
      end = split;
    } else {
      path.push_back(RangeHash(begin, split));
      begin = split;
    }
  }
  return {{path.rbegin(), path.rend()}, {}};
}

ProofResult MerkleTree::ConsistencyProof(std::uint64_t from, std::uint64_t to) const {
  if (to > Size()) return {{}, SizeRefusal(to, Size())};
  if (from > to) {
    return {{},
            "a tree of " + std::to_string(from) + " entries cannot be the beginning of one of " +
                std::to_string(to)};
  }
  if (from == 0 || from == to) return {};
  // Down from the whole new tree, the subtree beside the part that holds the old tree's end,
  // until a subtree is exactly the old tree's last part: that subtree too, unless it is the old
  // tree itself, whose head the checker holds.
  std::vector<LogHash> path;
  std::uint64_t begin = 0, end = to;
  bool wholeOldTree = true;
  while (from != end) {
    const std::uint64_t split = begin + SplitPoint(end - begin);
    if (from <= split) {
      path.push_back(RangeHash(split, end));
      end = split;
    } else {
      path.push_back(RangeHash(begin, split));
      begin = split;
      wholeOldTree = false;
    }
  }
  if (!wholeOldTree) path.push_back(RangeHash(begin, end));
  return {{path.rbegin(), path.rend()}, {}};
}

}  // namespace morvane::study
