// Pearson chi-square tests on count tables, with the upper tail from Boost.Math.
#include "report/contingency.h"

#include <boost/math/distributions/chi_squared.hpp>

#include <algorithm>
#include <cstdio>

namespace morvane::report {

// Turns tables of counts into chi-square statistics and upper-tail p-values. Pearson sums both the
// hits/misses table and the square table, once their callers have dropped the empty groups, rows
// and columns; TestUniform sums by itself, because its expectation is one constant. Each test
// hands its statistic and degrees of freedom to ChiSquareUpperTail, which counts a negative
// statistic as 0 and needs df of at least 1. HolmAdjust comes after TestHitProportion, since it
// reads the p-values left there.
double ChiSquareUpperTail(double chiSquare, std::uint32_t df) {
  const boost::math::chi_squared_distribution<double> distribution(df);
  // The complement computes the tail directly; 1 - cdf would lose the digits of a small p and
  // reach 0 near 1e-16.
  return boost::math::cdf(boost::math::complement(distribution, std::max(chiSquare, 0.0)));
}

namespace {

// Pearson's statistic over a table of observed counts with expectations from its margins.
struct PearsonSum {
  double chiSquare = 0;
  double minExpected = 0;
};

// Needs a first row, rows of equal length and a total above 0, none of which is checked here.
PearsonSum Pearson(const std::vector<std::vector<double>>& observed) {
  std::vector<double> rowSum(observed.size(), 0.0);
  std::vector<double> columnSum(observed.front().size(), 0.0);
  double total = 0;
  for (std::size_t r = 0; r < observed.size(); ++r) {
    for (std::size_t c = 0; c < observed[r].size(); ++c) {
      rowSum[r] += observed[r][c];
      columnSum[c] += observed[r][c];
      total += observed[r][c];
    }
  }
  PearsonSum sum;
  bool first = true;
  for (std::size_t r = 0; r < observed.size(); ++r) {
    for (std::size_t c = 0; c < observed[r].size(); ++c) {
      // Hits 5 and 0 of 10 each: row sums 5 and 15, column sums 10, total 20, so the cells expect
      // 2.5, 2.5, 7.5 and 7.5.
      const double expected = rowSum[r] * columnSum[c] / total;
      // minExpected starts at 0, so without `first` no cell could ever replace it.
      if (first || expected < sum.minExpected) sum.minExpected = expected;
      first = false;
      // A table without any hits has a row expecting 0; dividing there would make the sum NaN. The
      // 0 still counts as the minimum.
      if (expected > 0) {
        const double difference = observed[r][c] - expected;
        sum.chiSquare += difference * difference / expected;
      }
    }
  }
  return sum;
}

std::string SparseWarning(double minExpected) {
  char text[160];
  std::snprintf(text, sizeof text,
                "The smallest expected count is %.2f, below %.0f: the chi-square p-value is only "
                "a rough guide for this table.",
                minExpected, kSparseExpected);
  return text;
}

}  // namespace

ProportionTest TestHitProportion(std::span<const GroupCount> groups) {
  ProportionTest test;
  for (const GroupCount& group : groups) {
    if (group.trials > 0) test.rows.push_back(group);
  }
  if (test.rows.empty()) return test;
  std::vector<std::vector<double>> observed(2);
  for (const GroupCount& row : test.rows) {
    observed[0].push_back(static_cast<double>(row.hits));
    // Needs hits <= trials, as the subtraction is unsigned.
    observed[1].push_back(static_cast<double>(row.trials - row.hits));
  }
  const PearsonSum sum = Pearson(observed);
  test.minExpected = sum.minExpected;
  if (sum.minExpected < kSparseExpected) test.warning = SparseWarning(sum.minExpected);
  // A single group keeps its minExpected and warning but gets no statistic: df would be 0.
  if (test.rows.size() < 2) return test;
  const auto df = static_cast<std::uint32_t>(test.rows.size() - 1);
  test.chiSquare = sum.chiSquare;
  test.df = df;
  test.p = ChiSquareUpperTail(sum.chiSquare, df);
  return test;
}

ChiSquareTest TestUniform(std::span<const std::uint64_t> counts) {
  double total = 0;
  for (const std::uint64_t count : counts) total += static_cast<double>(count);
  if (total == 0 || counts.size() < 2) return {};
  // Counts 3, 5, 4 expect 4 each: (1 + 1 + 0) / 4 = 0.5 with df 2.
  const double expected = total / static_cast<double>(counts.size());
  double chiSquare = 0;
  for (const std::uint64_t count : counts) {
    const double difference = static_cast<double>(count) - expected;
    chiSquare += difference * difference / expected;
  }
  const auto df = static_cast<std::uint32_t>(counts.size() - 1);
  return {chiSquare, df, ChiSquareUpperTail(chiSquare, df)};
}

ChiSquareTest TestIndependence(const SquareTable& table) {
  std::vector<std::size_t> rows;
  std::vector<std::size_t> columns;
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::uint64_t rowTotal = 0;
    std::uint64_t columnTotal = 0;
    for (std::size_t j = 0; j < table.size(); ++j) {
      rowTotal += table[i][j];
      columnTotal += table[j][i];
    }
    if (rowTotal > 0) rows.push_back(i);
    if (columnTotal > 0) columns.push_back(i);
  }
  if (rows.size() < 2 || columns.size() < 2) return {};
  std::vector<std::vector<double>> observed;
  for (const std::size_t r : rows) {
    std::vector<double>& row = observed.emplace_back();
    for (const std::size_t c : columns) row.push_back(static_cast<double>(table[r][c]));
  }
  const double chiSquare = Pearson(observed).chiSquare;
  // Rows and columns are dropped separately, so the reduced table need not be square: 3 rows and 5
  // columns give 2 * 4 = 8.
  const auto df = static_cast<std::uint32_t>((rows.size() - 1) * (columns.size() - 1));
  return {chiSquare, df, ChiSquareUpperTail(chiSquare, df)};
}

void HolmAdjust(std::span<ProportionTest* const> tests) {
  std::vector<ProportionTest*> tested;
  for (ProportionTest* test : tests) {
    if (test->p) tested.push_back(test);
  }
  // Only the pointers are sorted; the caller's order stays.
  std::stable_sort(tested.begin(), tested.end(),
                   [](const ProportionTest* a, const ProportionTest* b) { return *a->p < *b->p; });
  const double m = static_cast<double>(tested.size());
  double running = 0;
  for (std::size_t i = 0; i < tested.size(); ++i) {
    // p 0.01, 0.011, 0.5 give 0.03, then 0.022 raised to 0.03, then 0.5.
    running = std::max(running, std::min(1.0, (m - static_cast<double>(i)) * *tested[i]->p));
    tested[i]->pHolm = running;
  }
}

}  // namespace morvane::report
