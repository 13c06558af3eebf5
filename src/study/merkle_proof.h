// The checks anyone holding a tree head can make of the log's proofs: that an entry is in the
// tree, and that a later tree only appended to an earlier one. Hashes in, a verdict out.
#pragma once

#include <cstdint>
#include <span>

#include "study/merkle_tree.h"

namespace morvane::study {

// Whether `path` proves that the leaf hash `leaf` is entry `entry` of the tree of `size`
// entries whose head is `head`. False for entry >= size and for a path of the wrong length.
[[nodiscard]] bool VerifyInclusion(const LogHash& leaf, std::uint64_t entry, std::uint64_t size,
                                   std::span<const LogHash> path, const LogHash& head);

// Whether `path` proves that the tree of `toSize` entries with head `toHead` holds the tree of
// `fromSize` entries with head `fromHead` as its beginning. The trivial cases take an empty
// path only: from the empty tree (whose head must be the empty tree's), and from a tree to
// itself (the heads equal). False for fromSize > toSize.
[[nodiscard]] bool VerifyConsistency(std::uint64_t fromSize, const LogHash& fromHead,
                                     std::uint64_t toSize, const LogHash& toHead,
                                     std::span<const LogHash> path);

}  // namespace morvane::study
