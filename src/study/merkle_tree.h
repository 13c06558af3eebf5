// The study's public log as a Merkle tree: leaf and node hashes, tree heads, inclusion and
// consistency proofs, over interior hashes kept in a NodeStore so that an append costs O(log n).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::study {

using LogHash = std::array<unsigned char, 32>;

// SHA-256(0x00 || entry): what the tree holds for an entry.
[[nodiscard]] LogHash LeafHash(std::string_view entry);
// SHA-256(0x01 || left || right).
[[nodiscard]] LogHash NodeHash(const LogHash& left, const LogHash& right);
// SHA-256 of no bytes: the head of the tree of no entries.
[[nodiscard]] LogHash EmptyTreeHash();

// 64 lowercase hex digits.
[[nodiscard]] std::string LogHashHex(const LogHash& hash);
// The hash of 64 lowercase hex digits; nothing for any other text.
[[nodiscard]] std::optional<LogHash> ParseLogHashHex(std::string_view text);

// A complete subtree: the leaves index * 2^level up to (index + 1) * 2^level - 1. Level 0 is
// a leaf.
struct NodeId {
  unsigned level = 0;
  std::uint64_t index = 0;
  friend auto operator<=>(const NodeId&, const NodeId&) = default;
};

struct KeptNode {
  NodeId node;
  LogHash hash{};
};

// Where the tree keeps the hash of every complete subtree, so that neither an append nor a
// restart rehashes the log. The log's store implements it beside its entries.
class NodeStore {
 public:
  virtual ~NodeStore() = default;
  // How many leaves the store holds: the size of the tree.
  [[nodiscard]] virtual std::uint64_t LeafCount() const = 0;
  // The hash of a complete subtree of the first LeafCount() leaves. The tree asks for no other,
  // so a node missing is the store's fault, which it throws.
  [[nodiscard]] virtual LogHash Node(NodeId node) const = 0;
  // Keeps the nodes one append completes: the new leaf first, then the subtrees it closes, from
  // the lowest up. The store keeps all of them, which makes LeafCount() one larger, or throws.
  virtual void Keep(std::span<const KeptNode> nodes) = 0;
};

// The store of a log held in memory.
class MemoryNodeStore final : public NodeStore {
 public:
  [[nodiscard]] std::uint64_t LeafCount() const override;
  // Throws std::out_of_range for a node not kept.
  [[nodiscard]] LogHash Node(NodeId node) const override;
  // The nodes must continue their levels (asserted).
  void Keep(std::span<const KeptNode> nodes) override;

 private:
  std::vector<std::vector<LogHash>> levels_;
};

// A proof, or why none can be given for those sizes (a sentence, for the one who asked).
struct ProofResult {
  std::vector<LogHash> path;
  std::string refused;
  [[nodiscard]] bool ok() const { return refused.empty(); }
};

// The log over its store: every answer is read from the store, so that several servers over one
// store agree and nothing is held here.
class MerkleTree {
 public:
  explicit MerkleTree(NodeStore& store) : store_(store) {}

  [[nodiscard]] std::uint64_t Size() const { return store_.LeafCount(); }

  // Appends the entry and returns its index; reads and keeps O(log n) nodes.
  std::uint64_t Append(std::string_view entry);
  // The same for an entry whose leaf hash is known.
  std::uint64_t AppendLeaf(const LogHash& leaf);

  // The leaf hash of entry `entry`, which must be in the tree (asserted).
  [[nodiscard]] LogHash Leaf(std::uint64_t entry) const;
  // The tree head of the first `size` entries, or nothing when the log is not that long yet.
  [[nodiscard]] std::optional<LogHash> Head(std::uint64_t size) const;
  // The inclusion proof of entry `entry` in the tree of `size` entries, bottom up; refused
  // unless entry < size <= Size().
  [[nodiscard]] ProofResult InclusionProof(std::uint64_t entry, std::uint64_t size) const;
  // The consistency proof of the tree of `from` entries with the tree of `to` entries; refused
  // unless from <= to <= Size(). Empty when from is 0 or from equals to: every tree extends the
  // empty one and itself.
  [[nodiscard]] ProofResult ConsistencyProof(std::uint64_t from, std::uint64_t to) const;

 private:
  // The hash of the leaves begin to end - 1, a range the proofs split the tree into.
  [[nodiscard]] LogHash RangeHash(std::uint64_t begin, std::uint64_t end) const;

  NodeStore& store_;
};

}  // namespace morvane::study
