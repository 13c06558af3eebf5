// The two proof checks as certificate transparency gives them: the path folded into a head by
// the bits of the entry's index and the tree's last index, no tree held.
#include "study/merkle_proof.h"

#include <bit>

namespace morvane::study {
namespace {

// Shifts both indices right until the first has its lowest bit set or is 0: the levels where
// the node on the path is the only child of its parent.
void SkipLoneLevels(std::uint64_t& first, std::uint64_t& last) {
  while (first != 0 && first % 2 == 0) {
    first >>= 1;
    last >>= 1;
  }
}

}  // namespace

bool VerifyInclusion(const LogHash& leaf, std::uint64_t entry, std::uint64_t size,
                     std::span<const LogHash> path, const LogHash& head) {
  if (entry >= size) return false;
  std::uint64_t index = entry, last = size - 1;
  LogHash hash = leaf;
  for (const LogHash& sibling : path) {
    if (last == 0) return false;
    if (index % 2 == 1 || index == last) {
      hash = NodeHash(sibling, hash);
      if (index % 2 == 0) SkipLoneLevels(index, last);
    } else {
      hash = NodeHash(hash, sibling);
    }
    index >>= 1;
    last >>= 1;
  }
  return last == 0 && hash == head;
}

bool VerifyConsistency(std::uint64_t fromSize, const LogHash& fromHead, std::uint64_t toSize,
                       const LogHash& toHead, std::span<const LogHash> path) {
  if (fromSize > toSize) return false;
  if (fromSize == 0) return path.empty() && fromHead == EmptyTreeHash();
  if (fromSize == toSize) return path.empty() && fromHead == toHead;
  if (path.empty()) return false;

  // A tree whose size is a power of two is one subtree of the new tree: the path starts above
  // it, from the old head itself.
  std::span<const LogHash> rest = path;
  LogHash start;
  if (std::has_single_bit(fromSize)) {
    start = fromHead;
  } else {
    start = rest.front();
    rest = rest.subspan(1);
  }
  std::uint64_t index = fromSize - 1, last = toSize - 1;
  while (index % 2 == 1) {
    index >>= 1;
    last >>= 1;
  }
  LogHash oldHash = start, newHash = start;
  for (const LogHash& sibling : rest) {
    if (last == 0) return false;
    if (index % 2 == 1 || index == last) {
      oldHash = NodeHash(sibling, oldHash);
      newHash = NodeHash(sibling, newHash);
      if (index % 2 == 0) SkipLoneLevels(index, last);
    } else {
      newHash = NodeHash(newHash, sibling);
    }
    index >>= 1;
    last >>= 1;
  }
  return last == 0 && oldHash == fromHead && newHash == toHead;
}

}  // namespace morvane::study
