// Chi-square tests on count tables: the hit proportion across groups, counts against a uniform
// spread, independence on a square table, and Holm's adjustment over several tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvane::report {

// One group of a hit-proportion table.
struct GroupCount {
  std::string name;
  std::uint64_t trials = 0;
  std::uint64_t hits = 0;
};

// Expected cells below this make the chi-square approximation doubtful.
inline constexpr double kSparseExpected = 5.0;

struct ProportionTest {
  std::vector<GroupCount> rows;       // the groups with trials, in their order
  std::optional<double> chiSquare;    // empty when fewer than two groups have trials
  std::optional<std::uint32_t> df;
  std::optional<double> p;            // upper tail
  std::optional<double> pHolm;        // filled in by HolmAdjust
  std::optional<double> minExpected;  // smallest expected cell; empty without trials
  std::optional<std::string> warning; // set when minExpected is below 5
};

// Pearson's test of independence on the hits/misses x groups table. Groups without trials are
// left out; df = groups - 1.
[[nodiscard]] ProportionTest TestHitProportion(std::span<const GroupCount> groups);

struct ChiSquareTest {
  std::optional<double> chiSquare;
  std::optional<std::uint32_t> df;
  std::optional<double> p;
};

// Counts against equal shares over all their categories (df = categories - 1); empty without
// counts.
[[nodiscard]] ChiSquareTest TestUniform(std::span<const std::uint64_t> counts);

// Independence on a table of counts; rows and columns without counts are left out, and the
// test is empty when fewer than two of either remain.
using SquareTable = std::array<std::array<std::uint64_t, 5>, 5>;
[[nodiscard]] ChiSquareTest TestIndependence(const SquareTable& table);

// Upper tail of the chi-square distribution with df degrees of freedom.
[[nodiscard]] double ChiSquareUpperTail(double chiSquare, std::uint32_t df);

// Holm's step-down adjustment: sets pHolm of every test that has a p, over those tests.
void HolmAdjust(std::span<ProportionTest* const> tests);

}  // namespace morvane::report
