// The log's tree against certificate transparency's published tree heads, and its proofs for
// every pair of sizes up to 64 against the recursive definitions, written out here apart.
#include "study/merkle_tree.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <bit>
#include <string>
#include <vector>

#include "study/merkle_proof.h"

namespace morvane::study {
namespace {

// The definitions by recursion: MTH, PATH and SUBPROOF over a list of entries, hashed with
// SHA-256 straight from the library.
LogHash Sha256(const std::string& bytes) {
  LogHash hash{};
  crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return hash;
}

// As a string, a hash can be joined with + to the prefix and to its sibling.
std::string Bytes(const LogHash& hash) { return {hash.begin(), hash.end()}; }

using Entries = std::vector<std::string>;

// Copies entries begin to end - 1. Equal bounds give an empty list, which is how the head of no
// entries is reached.
Entries Slice(const Entries& entries, std::size_t begin, std::size_t end) {
  return {entries.begin() + static_cast<std::ptrdiff_t>(begin),
          entries.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The largest power of two smaller than n.
std::size_t Split(std::size_t n) {
  // The comparison is strict, so the right part is never empty: n = 8 stops at 4, not 8, and n = 5
  // also gives 4.
  std::size_t k = 1;
  while (2 * k < n) k *= 2;
  return k;
}

// Splits the list at Split(n) and hashes the heads of both parts together, down to single entries.
// Nothing is cached, so every call rehashes all its entries.
LogHash Mth(const Entries& d) {
  const std::size_t n = d.size();
  if (n == 0) return Sha256("");
  // The prefix is built by count because a literal "\x00" would be taken as a C string of length 0
  // and add nothing.
  if (n == 1) return Sha256(std::string(1, '\x00') + d[0]);
  const std::size_t k = Split(n);
  return Sha256("\x01" + Bytes(Mth(Slice(d, 0, k))) + Bytes(Mth(Slice(d, k, n))));
}

// Needs m < n. The sibling is added after the recursive call returns, so the list runs from the
// leaf up. Entry 2 of 5 gives leaf 3, the head of entries 0 and 1, then leaf 4.
std::vector<LogHash> Path(std::size_t m, const Entries& d) {
  const std::size_t n = d.size();
  if (n == 1) return {};
  const std::size_t k = Split(n);
  std::vector<LogHash> path;
  if (m < k) {
    path = Path(m, Slice(d, 0, k));
    path.push_back(Mth(Slice(d, k, n)));
  } else {
    // The right part counts its entries from 0 again, so the index drops by the k entries on the
    // left.
    path = Path(m - k, Slice(d, k, n));
    path.push_back(Mth(Slice(d, 0, k)));
  }
  return path;
}

// Needs 1 <= m <= n. The flag stays true while only left parts are entered, so that d still starts
// at entry 0. From 3 to 5 the proof is leaf 2, leaf 3, the head of entries 0 and 1, then leaf 4.
std::vector<LogHash> Subproof(std::size_t m, const Entries& d, bool wholeOldTree) {
  const std::size_t n = d.size();
  // With the flag still true, this subtree is the old tree itself, whose head the checker already
  // has, so nothing is listed. Otherwise its hash is needed as the starting point.
  if (m == n) return wholeOldTree ? std::vector<LogHash>{} : std::vector<LogHash>{Mth(d)};
  const std::size_t k = Split(n);
  std::vector<LogHash> proof;
  if (m <= k) {
    proof = Subproof(m, Slice(d, 0, k), wholeOldTree);
    proof.push_back(Mth(Slice(d, k, n)));
  } else {
    // The first k entries belong to both trees, so only m - k old entries are left to prove on the
    // right, and that part alone is no longer the whole old tree.
    proof = Subproof(m - k, Slice(d, k, n), false);
    proof.push_back(Mth(Slice(d, 0, k)));
  }
  return proof;
}

std::string FromHex(std::string_view hex) {
  std::string bytes;
  // Takes two digits at a time, so "2021" becomes the bytes 0x20 and 0x21, and empty text becomes
  // the empty entry.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// Certificate transparency's reference leaves and the heads of their first N.
constexpr std::string_view kVectorLeaves[] = {"",
                                              "00",
                                              "10",
                                              "2021",
                                              "3031",
                                              "40414243",
                                              "5051525354555657",
                                              "606162636465666768696a6b6c6d6e6f"};
// Indexed by tree size, so there is one more head than there are leaves: element 0 is the empty
// tree and element 8 covers all the leaves.
constexpr std::string_view kVectorHeads[] = {
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d",
    "fac54203e7cc696cf0dfcb42c92a1d9dbaf70ad9e621f4bd8d98662f00e3c125",
    "aeb6bcfe274b70a14fb067a5e5578264db0fa9b51af5e0ba159158f329e06e77",
    "d37ee418976dd95753c1c73862b9398fa2a2cf9b4ff0fdfe8b30cd95209614b7",
    "4e3bbb1f7b478dcfe71fb631631519a3bca12c9aefca1612bfce4c13a86264d4",
    "76e67dadbcdf1e10e1b74ddc608abd2f98dfb16fbce75277b5232a127f2087ef",
    "ddb89be403809e325750d3d263cd78929c2942b7942a34b77e122c9594a74c8c",
    "5dc9da79a70659a9ad559cb701ded9a2ab9d823aad2f4960cfe370eff4604328"};

TEST(MerkleTree, HeadsMatchCertificateTransparencysVectors) {
  MemoryNodeStore store;
  MerkleTree tree(store);
  EXPECT_EQ(LogHashHex(*tree.Head(0)), kVectorHeads[0]);
  EXPECT_EQ(LogHashHex(EmptyTreeHash()), kVectorHeads[0]);
  for (std::size_t n = 1; n <= std::size(kVectorLeaves); ++n) {
    // The append has to come before Head(n): until then the tree holds n - 1 entries, and Head(n)
    // would return nothing to dereference.
    EXPECT_EQ(tree.Append(FromHex(kVectorLeaves[n - 1])), n - 1);
    EXPECT_EQ(LogHashHex(*tree.Head(n)), kVectorHeads[n]) << n << " leaves";
  }
  // Every earlier head stays readable after the tree has grown.
  for (std::size_t n = 0; n <= std::size(kVectorLeaves); ++n) {
    EXPECT_EQ(LogHashHex(*tree.Head(n)), kVectorHeads[n]) << n << " leaves of 8";
  }
}

// 64 is 2^6, so the sizes up to it include complete trees as well as uneven ones. The tests below
// write 64 and 65 out as literals, which must change along with this.
constexpr std::size_t kLargest = 64;

// Entries of differing lengths, the empty one among them.
Entries TestEntries() {
  Entries entries;
  for (std::size_t i = 0; i < kLargest; ++i) {
    // The number differs for each i, so no two entries are equal: entry 8 is "a296". The checks
    // that a proof fails for a neighbouring entry need distinct leaves.
    entries.push_back(std::string(i % 7, 'a') + std::to_string(i * 37));
  }
  entries[5].clear();
  return entries;
}

// GoogleTest builds a new fixture for each test, so each starts from its own log of 64 entries.
// The tree is filled through Append, while the expected heads come from the recursive definition.
class MerkleProofs : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& entry : entries_) (void)tree_.Append(entry);
    // Runs to kLargest inclusive, so heads_[n] is the head of the first n entries and heads_[0]
    // that of the empty tree.
    for (std::size_t n = 0; n <= kLargest; ++n) heads_.push_back(Mth(Slice(entries_, 0, n)));
  }

  Entries entries_ = TestEntries();
  MemoryNodeStore store_;
  // The tree keeps only a reference, so the store is declared before it and is destroyed after it.
  MerkleTree tree_{store_};
  std::vector<LogHash> heads_;
};

// Each way of spoiling a path: each hash changed in turn, one hash left off, one added.
std::vector<std::vector<LogHash>> SpoiledPaths(const std::vector<LogHash>& path) {
  // A path of 3 hashes gives 5 spoiled ones: 3 changed, 1 shortened and 1 lengthened. An empty
  // path has only the lengthened one.
  std::vector<std::vector<LogHash>> spoiled;
  for (std::size_t i = 0; i < path.size(); ++i) {
    spoiled.push_back(path);
    // One flipped bit is enough, and the byte it falls in moves along with the position in the
    // path.
    spoiled.back()[i][i % 32] ^= 0x01;
  }
  if (!path.empty()) spoiled.emplace_back(path.begin(), path.end() - 1);
  spoiled.push_back(path);
  spoiled.back().push_back(Sha256("extra"));
  return spoiled;
}

TEST_F(MerkleProofs, HeadsMatchTheDefinition) {
  // All sizes are asked of the one full tree, so the smaller heads are worked out after later
  // entries were added.
  for (std::size_t n = 0; n <= kLargest; ++n) EXPECT_EQ(*tree_.Head(n), heads_[n]) << n;
  EXPECT_FALSE(tree_.Head(kLargest + 1).has_value());
  for (std::size_t m = 0; m < kLargest; ++m) EXPECT_EQ(tree_.Leaf(m), LeafHash(entries_[m]));
}

TEST_F(MerkleProofs, InclusionForEveryEntryOfEverySize) {
  for (std::size_t n = 1; n <= kLargest; ++n) {
    for (std::size_t m = 0; m < n; ++m) {
      SCOPED_TRACE("entry " + std::to_string(m) + " of " + std::to_string(n));
      const ProofResult proof = tree_.InclusionProof(m, n);
      ASSERT_TRUE(proof.ok()) << proof.refused;
      const std::vector<LogHash> expected = Path(m, Slice(entries_, 0, n));
      EXPECT_EQ(proof.path, expected);
      const LogHash leaf = LeafHash(entries_[m]);
      // The checker is given the path from the definition, so its verdict does not depend on what
      // InclusionProof returned.
      EXPECT_TRUE(VerifyInclusion(leaf, m, n, expected, heads_[n]));

      for (const std::vector<LogHash>& spoiled : SpoiledPaths(expected)) {
        EXPECT_FALSE(VerifyInclusion(leaf, m, n, spoiled, heads_[n]));
      }
      EXPECT_FALSE(VerifyInclusion(LeafHash(entries_[m] + "x"), m, n, expected, heads_[n]));
      EXPECT_FALSE(VerifyInclusion(leaf, m, n, expected, heads_[n - 1]));
      // m ^ 1 is the other child of the same parent: 4 gives 5 and 5 gives 4. The path has the
      // right length for both, so only the order of hashing tells them apart. For the last entry
      // of an odd-sized tree the neighbour would be n, outside the tree.
      if ((m ^ 1) < n) {
        EXPECT_FALSE(VerifyInclusion(leaf, m ^ 1, n, expected, heads_[n]));
      }
      // Entry n is one past the last, so it is turned down before the path is looked at.
      EXPECT_FALSE(VerifyInclusion(leaf, n, n, expected, heads_[n]));
    }
  }
}

TEST_F(MerkleProofs, ConsistencyForEveryPairOfSizes) {
  for (std::size_t n = 1; n <= kLargest; ++n) {
    // Only 0 < m < n is covered here, where a proof has at least one hash. Size 0 and equal sizes
    // follow other rules and have their own test.
    for (std::size_t m = 1; m < n; ++m) {
      SCOPED_TRACE("from " + std::to_string(m) + " to " + std::to_string(n));
      const ProofResult proof = tree_.ConsistencyProof(m, n);
      ASSERT_TRUE(proof.ok()) << proof.refused;
      const std::vector<LogHash> expected = Subproof(m, Slice(entries_, 0, n), true);
      EXPECT_EQ(proof.path, expected);
      EXPECT_TRUE(VerifyConsistency(m, heads_[m], n, heads_[n], expected));

      for (const std::vector<LogHash>& spoiled : SpoiledPaths(expected)) {
        EXPECT_FALSE(VerifyConsistency(m, heads_[m], n, heads_[n], spoiled));
      }
      // A head of another tree at either end, or the sizes of other trees.
      EXPECT_FALSE(VerifyConsistency(m, heads_[m - 1], n, heads_[n], expected));
      EXPECT_FALSE(VerifyConsistency(m, heads_[m], n, heads_[n - 1], expected));
      // At m + 1 == n the sizes would be equal, which is the trivial case.
      if (m + 1 < n) {
        EXPECT_FALSE(VerifyConsistency(m + 1, heads_[m + 1], n, heads_[n], expected));
      }
      // For m = 1 this claims to start from the empty tree, which fails because the path is not
      // empty.
      EXPECT_FALSE(VerifyConsistency(m - 1, heads_[m - 1], n, heads_[n], expected));
      EXPECT_FALSE(VerifyConsistency(n, heads_[n], m, heads_[m], expected));
    }
  }
}

TEST_F(MerkleProofs, TrivialConsistencyTakesAnEmptyPathOnly) {
  const LogHash other = Sha256("other");
  struct Case {
    std::uint64_t from;
    LogHash fromHead;
    std::uint64_t to;
    LogHash toHead;
    std::vector<LogHash> path;
    bool holds;
  };
  // The first three hold. The others have a wrong head at one end, a path where none is allowed,
  // no path where 4 to 10 needs one, and a new tree smaller than the old.
  const Case cases[] = {
      {0, heads_[0], 10, heads_[10], {}, true},
      {0, heads_[0], 0, heads_[0], {}, true},
      {10, heads_[10], 10, heads_[10], {}, true},
      {0, other, 10, heads_[10], {}, false},
      {10, heads_[10], 10, other, {}, false},
      {0, heads_[0], 10, heads_[10], {heads_[3]}, false},
      {10, heads_[10], 10, heads_[10], {heads_[10]}, false},
      {4, heads_[4], 10, heads_[10], {}, false},
      {11, heads_[11], 10, heads_[10], {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyConsistency(c.from, c.fromHead, c.to, c.toHead, c.path), c.holds)
        << c.from << " to " << c.to << " with " << c.path.size() << " hashes";
  }
  for (const std::uint64_t n : {0, 1, 10, 64}) {
    // A refused result has an empty path too, so ok() is what shows that the empty proof was
    // granted.
    EXPECT_TRUE(tree_.ConsistencyProof(0, n).ok());
    EXPECT_TRUE(tree_.ConsistencyProof(0, n).path.empty());
    EXPECT_TRUE(tree_.ConsistencyProof(n, n).path.empty());
  }
}

TEST_F(MerkleProofs, RangesOutsideTheLogAreRefused) {
  struct Case {
    std::uint64_t first, second;
  };
  // The first three name an entry outside a tree the log could give; the last two ask for a tree
  // larger than the log.
  for (const Case c : {Case{0, 0}, Case{5, 5}, Case{6, 5}, Case{0, 65}, Case{64, 65}}) {
    const ProofResult proof = tree_.InclusionProof(c.first, c.second);
    EXPECT_FALSE(proof.ok()) << c.first << " in " << c.second;
    EXPECT_TRUE(proof.path.empty());
  }
  // 65 to 65 is refused although the sizes are equal, because the length of the log is checked
  // first.
  for (const Case c : {Case{6, 5}, Case{0, 65}, Case{65, 65}, Case{64, 65}}) {
    EXPECT_FALSE(tree_.ConsistencyProof(c.first, c.second).ok()) << c.first << " to " << c.second;
  }
  EXPECT_EQ(tree_.InclusionProof(3, 65).refused, "the log holds 64 entries, not 65");
  // A tree of no entries has no entry 0. The checker must return before it works out size - 1,
  // which would wrap around at 0.
  EXPECT_FALSE(VerifyInclusion(heads_[1], 0, 0, {}, heads_[0]));
}

// The memory store, counting what the tree reads from it.
class CountingStore final : public NodeStore {
 public:
  std::uint64_t LeafCount() const override { return store_.LeafCount(); }
  LogHash Node(NodeId node) const override {
    ++reads;
    return store_.Node(node);
  }
  void Keep(std::span<const KeptNode> nodes) override {
    // Counts nodes, not calls: an append hands over its leaf and all the subtrees it closes in one
    // call.
    kept += nodes.size();
    store_.Keep(nodes);
  }
  // Mutable because Node is const and still has to raise the count.
  mutable std::uint64_t reads = 0;
  std::uint64_t kept = 0;

 private:
  MemoryNodeStore store_;
};

TEST(MerkleTree, AppendsAndHeadsReadLogarithmicallyManyNodes) {
  constexpr std::uint64_t kEntries = 5000;
  CountingStore store;
  MerkleTree tree(store);
  std::uint64_t mostReads = 0, mostKept = 0;
  for (std::uint64_t i = 0; i < kEntries; ++i) {
    // Cleared before each append, so the maxima below are for a single append and not a running
    // total.
    store.reads = store.kept = 0;
    (void)tree.Append(std::to_string(i));
    // Entry 4095 is twelve one bits, so its append climbs twelve levels and reaches both bounds:
    // 12 reads and 13 nodes kept.
    mostReads = std::max(mostReads, store.reads);
    mostKept = std::max(mostKept, store.kept);
  }
  // 5000 < 2^13: no append reads more than 12 siblings or keeps more than the leaf and 12 nodes.
  EXPECT_LE(mostReads, 12u);
  EXPECT_LE(mostKept, 13u);

  // A tree opened again over the store reads one node for each bit of the size, no rehash.
  MerkleTree reopened(store);
  // Drops the reads of the last append, which would otherwise be counted with those of Head.
  store.reads = 0;
  const LogHash head = *reopened.Head(kEntries);
  // 5000 is 4096 + 512 + 256 + 128 + 8, so the head is folded from 5 stored subtrees.
  EXPECT_EQ(store.reads, static_cast<std::uint64_t>(std::popcount(kEntries)));
  MemoryNodeStore fresh;
  MerkleTree rebuilt(fresh);
  for (std::uint64_t i = 0; i < kEntries; ++i) (void)rebuilt.Append(std::to_string(i));
  EXPECT_EQ(head, *rebuilt.Head(kEntries));
}

TEST(MerkleTree, HashHexRoundTripsAndRefusesOtherText) {
  const LogHash hash = Sha256("abc");
  EXPECT_EQ(LogHashHex(hash), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ParseLogHashHex(LogHashHex(hash)), hash);
  // The same hash in capitals, so only the case of the letters can make it fail.
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  for (const std::string& text : {upper, LogHashHex(hash).substr(1), std::string()}) {
    EXPECT_FALSE(ParseLogHashHex(text).has_value()) << text;
  }
  EXPECT_FALSE(ParseLogHashHex(LogHashHex(hash) + "0").has_value());
  // The length is right at 64, so it is the last character, no hex digit, that is refused.
  EXPECT_FALSE(ParseLogHashHex(std::string(63, '0') + "g").has_value());
}

}  // namespace
}  // namespace morvane::study
