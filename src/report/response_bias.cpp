// The matching test by random tables with fixed row and column sums: a shuffle of the targets
// over the answers changes nothing but the table, so the table is all that is drawn.
#include "report/response_bias.h"

#include <boost/math/distributions/normal.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace morvane::report {
namespace {

double LogChoose(double n, double k) {
  return std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1);
}

// A uniform number in [0, 1) from 53 bits of the generator: the same on every platform.
double Uniform(std::mt19937_64& generator) {
  return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

// How many of `draws` taken without replacement from `population`, `successes` of them
// marked, are marked: by inversion, walking out from the mode, so the steps grow with the
// spread only.
std::uint64_t Hypergeometric(std::uint64_t draws, std::uint64_t successes,
                             std::uint64_t population, std::mt19937_64& generator) {
  const std::uint64_t failures = population - successes;
  const std::uint64_t low = draws > failures ? draws - failures : 0;
  const std::uint64_t high = std::min(draws, successes);
  if (low == high) return low;
  const double n = static_cast<double>(draws), k = static_cast<double>(successes),
               f = static_cast<double>(failures);
  auto mode = static_cast<std::uint64_t>((n + 1) * (k + 1) / (static_cast<double>(population) + 2));
  mode = std::clamp(mode, low, high);
  const double m = static_cast<double>(mode);
  const double atMode = std::exp(LogChoose(k, m) + LogChoose(f, n - m) - LogChoose(k + f, n));
  double u = Uniform(generator) - atMode;
  if (u <= 0) return mode;
  std::uint64_t down = mode, up = mode;
  double pDown = atMode, pUp = atMode;
  while (down > low || up < high) {
    if (down > low) {
      const double j = static_cast<double>(down);
      pDown *= j * (f - n + j) / ((k - j + 1) * (n - j + 1));
      --down;
      u -= pDown;
      if (u <= 0) return down;
    }
    if (up < high) {
      const double j = static_cast<double>(up);
      pUp *= (k - j) * (n - j) / ((j + 1) * (f - n + j + 1));
      ++up;
      u -= pUp;
      if (u <= 0) return up;
    }
  }
  return mode;  // what rounding left over
}

// The diagonal of one random table with these row and column sums.
std::uint64_t RandomDiagonal(const std::array<std::uint64_t, 5>& rows,
                             const std::array<std::uint64_t, 5>& columns,
                             std::mt19937_64& generator) {
  std::array<std::uint64_t, 5> left = columns;
  std::uint64_t population = 0;
  for (const std::uint64_t c : columns) population += c;
  std::uint64_t diagonal = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    // Row i takes its cells from what the rows before it left, column by column.
    std::uint64_t draws = rows[i];
    std::uint64_t rest = population;
    for (std::size_t j = 0; j < 5 && draws > 0; ++j) {
      const std::uint64_t cell = j == 4 ? draws : Hypergeometric(draws, left[j], rest, generator);
      rest -= left[j];
      draws -= cell;
      left[j] -= cell;
      if (i == j) diagonal += cell;
    }
    population -= rows[i];
  }
  return diagonal;
}

// The counts, the diagonal and its exact mean and variance over all shuffles, from the chance
// that one answer, and that two answers at once, meet their target.
struct Moments {
  MatchingTest test;
  std::array<std::uint64_t, 5> rows{}, columns{};
  long double variance = 0;
};

Moments MomentsOf(const SquareTable& table) {
  Moments m;
  MatchingTest& test = m.test;
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = 0; j < 5; ++j) {
      m.rows[i] += table[i][j];
      m.columns[j] += table[i][j];
      test.trials += table[i][j];
    }
    test.hits += table[i][i];
  }
  if (test.trials == 0) return m;
  const long double n = static_cast<long double>(test.trials);
  long double sum = 0, sameTwice = 0, squares = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const long double r = static_cast<long double>(m.rows[i]),
                      c = static_cast<long double>(m.columns[i]);
    sum += r * c;
    sameTwice += r * (r - 1) * c * (c - 1);
    squares += r * r * c * c;
  }
  const long double mean = sum / n;
  m.variance =
      test.trials > 1 ? mean + (sameTwice + sum * sum - squares) / (n * (n - 1)) - mean * mean : 0;
  test.expectedHits = static_cast<double>(mean);
  if (m.variance > 1e-12L) {
    test.z = static_cast<double>((static_cast<long double>(test.hits) - mean) /
                                 std::sqrt(m.variance));
  }
  return m;
}

}  // namespace

MatchingTest TestMatching(const SquareTable& table, std::uint32_t permutations,
                          std::uint64_t seed) {
  Moments m = MomentsOf(table);
  MatchingTest& test = m.test;
  if (test.trials == 0) return test;
  const auto& rows = m.rows;
  const auto& columns = m.columns;
  std::mt19937_64 generator(seed);
  std::uint64_t atLeast = 0, atMost = 0;
  for (std::uint32_t draw = 0; draw < permutations; ++draw) {
    const std::uint64_t diagonal = RandomDiagonal(rows, columns, generator);
    if (diagonal >= test.hits) ++atLeast;
    if (diagonal <= test.hits) ++atMost;
  }
  test.permutations = permutations;
  const double drawn = static_cast<double>(permutations) + 1;
  test.pAtLeast = static_cast<double>(atLeast + 1) / drawn;
  test.pAtMost = static_cast<double>(atMost + 1) / drawn;
  return test;
}

MatchingTest TestMatchingInNormalForm(const SquareTable& table) {
  const Moments m = MomentsOf(table);
  MatchingTest test = m.test;
  if (test.trials == 0) return test;
  const double hits = static_cast<double>(test.hits);
  if (!test.z) {
    // No spread: every shuffle gives the same hits.
    test.pAtLeast = 1;
    test.pAtMost = 1;
    return test;
  }
  const double sd = std::sqrt(static_cast<double>(m.variance));
  const boost::math::normal_distribution<double> normal(*test.expectedHits, sd);
  test.pAtLeast = boost::math::cdf(boost::math::complement(normal, hits - 0.5));
  test.pAtMost = boost::math::cdf(normal, hits + 0.5);
  return test;
}

MatchingTest TestMatchingForReport(const SquareTable& table) {
  std::uint64_t trials = 0;
  for (const auto& row : table) {
    for (const std::uint64_t n : row) trials += n;
  }
  return trials <= kMatchingDrawnUpTo ? TestMatching(table) : TestMatchingInNormalForm(table);
}

}  // namespace morvane::report
