// Dealing: the map from a draw to the places is one to one over all 120 orders, the draws are
// asked of the uniform source with the right bounds, the system's draws look uniform, and the
// commitment is SHA-256 of the digit and the nonce, as an outside hash of the same bytes gives.
#include "study/dealing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace morvane::study {
namespace {

std::string Order(const PlaceDigits& places) { return std::string(places.begin(), places.end()); }

TEST(Dealing, EveryIndexGivesAnotherOrderOfTheFiveSymbols) {
  std::set<std::string> orders;
  std::string previous;
  for (std::uint32_t index = 0; index < kPermutations; ++index) {
    const PlaceDigits places = PlacesOfIndex(index);
    std::string order = Order(places);
    std::string sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, "12345") << index;
    EXPECT_LT(previous, order) << "lexicographic order at " << index;
    previous = order;
    orders.insert(order);
  }
  EXPECT_EQ(orders.size(), 120u);
  EXPECT_EQ(Order(PlacesOfIndex(0)), "12345");
  EXPECT_EQ(Order(PlacesOfIndex(1)), "12354");
  EXPECT_EQ(Order(PlacesOfIndex(119)), "54321");
}

std::vector<std::uint32_t> asked;
std::uint32_t Recording(std::uint32_t upper) {
  asked.push_back(upper);
  return upper - 1;
}

TEST(Dealing, AsksTheUniformSourceForOneOf120AndOneOf5) {
  asked.clear();
  const PlaceDigits places = DrawPlaces(Recording);
  EXPECT_EQ(Order(places), "54321");
  EXPECT_EQ(DrawTarget(Recording), 5);
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{120, 5}));
}

TEST(Dealing, TheSystemsDrawsSpreadEvenly) {
  // 120,000 deals: chi-square over the 120 orders (df 119) and the 5 targets (df 4), each
  // under a bound that a fair source passes but once in about 10^9 runs.
  constexpr int kDraws = 120000;
  std::map<std::string, int> orders;
  std::vector<int> targets(5);
  for (int i = 0; i < kDraws; ++i) {
    ++orders[Order(DrawPlaces(SystemUniform))];
    ++targets[static_cast<std::size_t>(DrawTarget(SystemUniform) - 1)];
  }
  auto chiSquare = [](const std::vector<int>& counts, double expected) {
    double sum = 0;
    for (int count : counts) sum += (count - expected) * (count - expected) / expected;
    return sum;
  };
  ASSERT_EQ(orders.size(), 120u);
  std::vector<int> orderCounts;
  for (const auto& [order, count] : orders) orderCounts.push_back(count);
  EXPECT_LT(chiSquare(orderCounts, kDraws / 120.0), 230.0);
  EXPECT_LT(chiSquare(targets, kDraws / 5.0), 46.0);
}

TEST(Dealing, CommitmentIsSha256OfTheDigitAndTheNonce) {
  // Python's hashlib.sha256(b'3' + bytes(range(32))), the nonce 00 01 .. 1f.
  std::string nonce;
  for (int i = 0; i < 32; ++i) {
    const char digits[] = "0123456789abcdef";
    nonce += digits[i / 16];
    nonce += digits[i % 16];
  }
  EXPECT_EQ(CommitmentHex(3, nonce),
            "6f84d03a01262ab07037633e26edc35cf9910cb5f75bf68407f4a602d85f5639");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(CommitmentHex(3, "zz"), "");
  EXPECT_EQ(CommitmentHex(6, nonce), "");
  EXPECT_EQ(DrawNonceHex().size(), 64u);
  EXPECT_NE(DrawTokenHex(), DrawTokenHex());
}

}  // namespace
}  // namespace morvane::study
