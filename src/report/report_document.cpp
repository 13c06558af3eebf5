// What the readable report says, figure by figure.
#include "report/report_document.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "report/chain_words.h"
#include "report/formats.h"

namespace morvane::report {
namespace {

// Beyond this many runs the readable report gives their score distribution only.
constexpr std::size_t kListedRuns = 200;
// The readable report lists this many skipped lines at most, the first ones: the tally keeps the
// first skipped lines of all the inputs, at least as many.
constexpr std::size_t kListedSkippedLines = 1000;

std::string Count(std::uint64_t n) { return std::to_string(n); }

// "1 run", "2 runs": a count and its noun.
std::string CountOf(std::uint64_t n, const char* one, const char* many) {
  // Zero takes the plural: "0 runs".
  return Count(n) + " " + (n == 1 ? one : many);
}

// "none" marks a figure that does not exist, so that it cannot be taken for a zero.
std::string Or(const std::optional<double>& value, int decimals) {
  return value ? DecimalText(*value, decimals) : "none";
}

std::string OrP(const std::optional<double>& p) { return p ? ProbabilityText(*p) : "none"; }

// The format needs one %s for each argument it uses, and a literal percent sign in it must be
// doubled. With a single %s the second argument is ignored. Text beyond 511 characters is cut off.
std::string Sentence(const char* format, const std::string& a, const std::string& b = {}) {
  char text[512];
  std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
  return text;
}

// Three names a, b and c give "the a prior, the b prior and the c prior"; a single name stands
// without a separator, and an empty list gives empty text.
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += "the " + names[i] + " prior";
  }
  return text;
}

// 10 to the power `log10`, written as a number: 2.637, 1.2e+412.
std::string PowerOfTenText(double log10) {
  // A double ends near 1e308 and loses precision below about 1e-308, so the power is computed
  // directly only well inside that range. Beyond it, mantissa and exponent are printed apart.
  if (std::fabs(log10) < 300) return ProbabilityText(std::pow(10.0, log10));
  // Rounding down keeps the mantissa at 1 or more for negative logarithms too: -412.08 gives
  // exponent -413 and mantissa 10^0.92, written 8.32e-413.
  const double exponent = std::floor(log10);
  char text[64];
  std::snprintf(text, sizeof text, "%.3ge%+.0f", std::pow(10.0, log10 - exponent), exponent);
  return text;
}

// Works from the logarithm, which can hold factors that do not fit a double. Without a logarithm,
// a factor that is present is reported as too small to write, and one that is absent as "none".
std::string BayesFactorText(const BayesFactor& factor) {
  if (factor.log10Bf10) return PowerOfTenText(*factor.log10Bf10);
  return factor.bf10 ? "below 1e-300" : "none";
}

// The factor's inverse, the odds for chance.
std::string InverseText(const BayesFactor& factor) {
  // Changing the logarithm's sign inverts the factor without a division: -1.3 is a factor of
  // 0.05012 and becomes 10^1.3, or 19.95. The text for a missing logarithm below mirrors "below
  // 1e-300" in BayesFactorText.
  if (factor.log10Bf10) return PowerOfTenText(-*factor.log10Bf10);
  return "more than 1e+300";
}

// Builds the section for one set of trials, used alike for all trials and for each test type. With
// at least one trial, the optional figures from the hit rate to the interval are read without a
// test, so whoever fills ChanceFigures must set them all whenever trials is not zero.
Section StatsSection(const std::string& title, const ChanceFigures& f) {
  Section section{title, {}, {}, {}};
  // Must come before the figures: without trials there is no hit rate, z or interval to
  // dereference.
  if (f.trials == 0) {
    section.notes.push_back("No trials of this kind were counted.");
    return section;
  }
  section.figures.push_back({"Trials", Count(f.trials), ""});
  section.figures.push_back(
      {"Hits", Count(f.hits) + " (hit rate " + DecimalText(*f.hitRate, 3) + ")",
       Sentence("Chance alone gives one hit in five: about %s hits in these trials.",
                DecimalText(f.expectedHits, 1))});
  // The sign is put into words and the size shown without it, so z = -1.5 reads "1.50 standard
  // deviations below". A z of exactly 0 reads "above".
  const double z = *f.z;
  section.figures.push_back(
      {"z", DecimalText(z, 3),
       Sentence("The score lies %s standard deviations %s what chance gives.",
                DecimalText(std::fabs(z), 2), z >= 0 ? "above" : "below")});
  section.figures.push_back(
      {"Effect size (z / sqrt N)", DecimalText(*f.effectSize, 4),
       "The distance from chance per trial; 0 means no effect, and it does not grow with the "
       "number of trials as z does."});
  section.figures.push_back(
      {"P(this many hits or more)", ProbabilityText(*f.pAtLeast),
       "If only chance were at work, a score this high or higher would come up " +
           FrequencyText(*f.pAtLeast) + "."});
  section.figures.push_back(
      {"P(this many hits or fewer)", ProbabilityText(*f.pAtMost),
       "If only chance were at work, a score this low or lower would come up " +
           FrequencyText(*f.pAtMost) + "."});
  section.figures.push_back(
      {"P(two-sided)", ProbabilityText(*f.pTwoSided),
       "If only chance were at work, a score as unlikely as this one, high or low, would come "
       "up " + FrequencyText(*f.pTwoSided) + "."});
  // Both ends belong to the interval, so a bound of exactly 0.2 still counts as holding chance.
  const bool inside = *f.ciLow <= kChanceRate && kChanceRate <= *f.ciHigh;
  section.figures.push_back(
      {"95 % interval of the hit rate (Clopper-Pearson)",
       DecimalText(*f.ciLow, 4) + " to " + DecimalText(*f.ciHigh, 4),
       std::string("The true hit rate lies in this range with 95 % confidence; chance, 0.2, "
                   "lies ") + (inside ? "inside it." : "outside it.")});
  std::string bayesMeaning;
  // Entry 0 has to be the uniform prior: the label and both sentences below say so in fixed words,
  // and the loop over the other priors leaves it out.
  const std::string bayesValue = BayesFactorText(f.bayesFactors[0]);
  if (f.bf10) {
    const double bf = *f.bf10;
    // The sentence is turned round below 1 so that the reader meets a number of 1 or more: a
    // factor of 0.25 is told as 4 times as likely under exactly one in five.
    bayesMeaning = bf >= 1
        ? Sentence("These results are %s times as likely if the hit rate could be anything "
                   "from 0 to 1 as if it were exactly one in five.", bayesValue)
        : Sentence("These results are %s times as likely if the hit rate is exactly one in "
                   "five as if it could be anything from 0 to 1.", InverseText(f.bayesFactors[0]));
  } else {
    // Here the factor itself is missing because it does not fit a double; the value shown beside
    // this sentence can still be written out, since BayesFactorText takes it from the logarithm.
    bayesMeaning = "Beyond the range of a double: these results are far more likely under some "
                   "hit rate other than one in five.";
  }
  section.figures.push_back({"Bayes factor against chance (uniform prior)", bayesValue,
                             bayesMeaning});
  // The other priors, and whether they all point the same way.
  std::vector<std::string> forEffect, forChance;
  // kPriors and bayesFactors run in parallel, so entry i of one describes entry i of the other.
  // The uniform prior is sorted into a camp here like the rest, and the continue then skips its
  // line, which already stands above.
  for (std::size_t i = 0; i < kPriors.size(); ++i) {
    const BayesFactor& factor = f.bayesFactors[i];
    const bool favoursEffect = factor.log10Bf10 && *factor.log10Bf10 > 0;
    // A missing logarithm counts for chance, in keeping with "below 1e-300". A logarithm of
    // exactly 0, a factor of 1, joins neither camp.
    const bool favoursChance = !factor.log10Bf10 || *factor.log10Bf10 < 0;
    if (favoursEffect) forEffect.emplace_back(kPriors[i].name);
    if (favoursChance) forChance.emplace_back(kPriors[i].name);
    if (i == 0) continue;
    const std::string value = BayesFactorText(factor);
    const std::string description(kPriors[i].description);
    section.figures.push_back(
        {"Bayes factor against chance (" + std::string(kPriors[i].name) + " prior)", value,
         favoursEffect
             ? "These results are " + value + " times as likely if the hit rate " +
                   description + ", as if it were exactly one in five."
             : "These results are " + InverseText(factor) + " times as likely if the hit rate "
               "is exactly one in five as if it " + description + "."});
  }
  // One prior on each side is enough for "disagree"; how far each factor lies from 1 plays no
  // part.
  if (!forEffect.empty() && !forChance.empty()) {
    section.figures.push_back(
        {"The priors", "disagree",
         "Under " + Joined(forEffect) + " these results favour an effect, under " +
             Joined(forChance) + " they favour chance: here the prior decides, not the data."});
  } else {
    section.figures.push_back(
        {"The priors", "agree",
         std::string("Under every prior these results favour ") +
             (forEffect.empty() ? "chance." : "an effect.") +
             " The priors and their sources are listed under \"How to read these figures\"."});
  }
  return section;
}

// Serves the symbol, place and answer-time tables. The across phrase completes "If the hit rate
// were the same ...", and tested is how many of the three tables gave a p-value, which the Holm
// line names as the number of tests corrected for.
Section TableSection(const std::string& title, const ProportionTest& test,
                     const std::string& across, std::size_t tested) {
  Section section{title, {}, {}, {}};
  TextTable table{{"group", "trials", "hits", "hit rate"}, {}};
  for (const GroupCount& row : test.rows) {
    table.rows.push_back({row.name, Count(row.trials), Count(row.hits),
                          DecimalText(static_cast<double>(row.hits) /
                                          static_cast<double>(row.trials), 3)});
  }
  section.tables.push_back(table);
  // The table of counts is already in the section, so it is shown even when there is no test. Past
  // this point the chi-square and its degrees of freedom are read on the strength of p being
  // present.
  if (!test.p) {
    section.notes.push_back("Fewer than two groups hold trials: there is nothing to compare.");
    return section;
  }
  section.figures.push_back({"Chi-square", DecimalText(*test.chiSquare, 3) + " with " +
                                               Count(*test.df) +
                                               (*test.df == 1 ? " degree" : " degrees") +
                                               " of freedom",
                             "How far the groups' hit rates lie from one another: 0 when they "
                             "are all alike, larger the more they differ."});
  section.figures.push_back(
      {"p", ProbabilityText(*test.p),
       "If the hit rate were the same " + across + ", differences this large or larger would "
       "come up " + FrequencyText(*test.p) + "."});
  // This table has a p-value itself, so tested is at least 1 here.
  section.figures.push_back(
      {"p, Holm-adjusted", OrP(test.pHolm),
       "The same, corrected for testing " + CountOf(tested, "table", "tables") +
           " on the same trials."});
  section.figures.push_back(
      {"Smallest expected count", Or(test.minExpected, 2),
       "The fewest hits or misses any group would have if all hit alike; below 5 the "
       "chi-square p is only a rough guide."});
  if (test.warning) section.notes.push_back(*test.warning);
  return section;
}

// The meaning has to end where a frequency can follow, as in "would come up": with p = 0.02 the
// sentence closes with "about 1 time in 50."
FigureLine TestLine(const std::string& label, const ChiSquareTest& test,
                    const std::string& meaning) {
  if (!test.p) return {label, "none", "Too few trials to test."};
  return {label,
          "chi-square " + DecimalText(*test.chiSquare, 3) + ", df " + Count(*test.df) + ", p " +
              ProbabilityText(*test.p),
          meaning + " " + FrequencyText(*test.p) + "."};
}

}  // namespace

// Defined outside the unnamed namespace, with its declaration coming from a header, which is why
// the helpers above can call it. Trailing zeros stay: 0.2 with three decimals is "0.200".
std::string DecimalText(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Four significant digits rather than four decimals, so small values keep their meaning:
// 0.00001234 is written 1.234e-05 where fixed decimals would show 0.0000. Trailing zeros are
// dropped.
std::string ProbabilityText(double p) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4g", p);
  return text;
}

std::string FrequencyText(double p) {
  if (p >= 0.9995) return "practically every time";
  if (p >= 0.5) return "about " + DecimalText(p * 100, 0) + " times in 100";
  // Guards the division below, since a very small probability can reach zero in a double.
  if (p <= 0) return "practically never";
  const double n = 1 / p;
  char text[64];
  if (n < 1e6) {
    std::snprintf(text, sizeof text, "about 1 time in %.0f", std::round(n));
    return text;
  }
  // Large odds in words a reader says aloud: 9.1 billion, not 9.1e+09.
  constexpr const char* kScales[] = {"million", "billion", "trillion"};
  // Counts whole groups of three digits. As n is at least a million here, the index thousands - 2
  // starts at 0. For p = 4e-10, n is 2.5e9, thousands is 3 and the text is "2.5 billion".
  const int thousands = static_cast<int>(std::floor(std::log10(n) / 3));  // 2 for millions
  if (thousands <= 4) {
    std::snprintf(text, sizeof text, "about 1 time in %.2g %s",
                  n / std::pow(10.0, 3.0 * thousands), kScales[thousands - 2]);
    return text;
  }
  // Past the trillions there is no word in the table, so a power of ten is written: p = 2e-20
  // gives n = 5e19 and "5 x 10^19".
  const double exponent = std::floor(std::log10(n));
  std::snprintf(text, sizeof text, "about 1 time in %.2g x 10^%.0f",
                n / std::pow(10.0, exponent), exponent);
  return text;
}

namespace {

// Reads plannedTrials without a test, so it may be called only when there was a plan; both callers
// first check that planReached is present and false.
std::string PlanNotReached(const ReportFigures& figures) {
  return "THE PLAN WAS NOT REACHED: it was " +
         CountOf(*figures.tally.Options().plannedTrials, "trial", "trials") + ", and only " +
         Count(figures.tally.trials[0]) + " were counted. A test ended before its plan, perhaps "
         "because of how it was going, is not the test the p-values describe.";
}

// Turns the names in randomnessFailed into one sentence. Each failed check must hold a p-value,
// because it is printed without a test. Called with an empty list it would still announce a
// failure, so the caller checks for that.
std::string RandomnessWarning(const ReportFigures& figures) {
  struct Failure {
    const char* name;
    const char* what;
    const ChiSquareTest& test;
  };
  // The first column must match the names used in randomnessFailed letter for letter: a name
  // without a row here is passed over and its failure goes untold in the warning.
  const Failure failures[] = {
      {"places", "the target places were not drawn evenly", figures.places},
      {"symbols", "the target symbols were not drawn evenly", figures.symbols},
      {"serial", "each target place hangs on the one before", figures.serial},
      {"after_answer", "each target place hangs on the answer before", figures.afterAnswer}};
  std::string text = "THE TARGETS FAILED A RANDOMNESS CHECK: ";
  bool first = true;
  for (const char* name : figures.randomnessFailed) {
    for (const Failure& failure : failures) {
      // Compared through string_view because two const char pointers would be compared by address,
      // not by their characters.
      if (std::string_view(failure.name) != name) continue;
      text += (first ? "" : "; ") + std::string(failure.what) + " (p " +
              ProbabilityText(*failure.test.p) + ")";
      first = false;
    }
  }
  return text + ". The hit figures below assume fair targets; a person who favours the places "
                "or symbols the program favours scores above one in five by chance alone (the "
                "response-bias test allows for this).";
}

// Shared by the file and the stem table; what becomes the heading of the first column. Groups are
// taken in the order given and are not sorted by score.
TextTable GroupsTable(const char* what, const std::vector<GroupChance>& groups) {
  TextTable table{{what, "trials", "hits", "hit rate", "P(this many or more)", "P(two-sided)",
                   "95 % interval"}, {}};
  for (const GroupChance& group : groups) {
    // The cap for runs serves for files and stems too. PerFileSection tests the same constant when
    // it tells the reader that the list is shortened.
    if (table.rows.size() == kListedRuns) break;
    const ChanceFigures& f = group.figures;
    // A group without trials keeps its row, as a file whose lines were all skipped should still be
    // seen, but its optional figures must not be read.
    if (f.trials == 0) {
      table.rows.push_back({group.name, "0", "0", "none", "none", "none", "none"});
      continue;
    }
    table.rows.push_back({group.name, Count(f.trials), Count(f.hits), DecimalText(*f.hitRate, 3),
                          ProbabilityText(*f.pAtLeast), ProbabilityText(*f.pTwoSided),
                          DecimalText(*f.ciLow, 4) + " to " + DecimalText(*f.ciHigh, 4)});
  }
  return table;
}

// Each file and each stem (a person, mostly) on its own.
Section PerFileSection(const ReportFigures& figures) {
  Section section{"Per file and per stem", {}, {}, {}};
  section.notes.push_back(
      "Each file, and each stem the record lines carry (the name the program was given, a "
      "person as a rule), against one in five on its own. These are as many more tests: "
      "among twenty people of chance alone, one scores below 0.05 on average.");
  if (figures.byFile.size() > kListedRuns || figures.byStem.size() > kListedRuns) {
    section.notes.push_back("The first " + Count(kListedRuns) +
                            " of each are listed here; the JSON format gives every one.");
  }
  // One entry more than kKeptStems is the sign that a collecting entry was added for the stems
  // beyond the limit. The test depends on that entry being counted in byStem.
  if (figures.tally.byStem.size() == kKeptStems + 1) {
    section.notes.push_back("Beyond " + Count(kKeptStems) + " stems, the trials of any further "
                            "stem count together as " + std::string(kOtherStems) + ".");
  }
  section.tables.push_back(GroupsTable("file", figures.byFile));
  if (!figures.byStem.empty()) section.tables.push_back(GroupsTable("stem", figures.byStem));
  return section;
}

// The hit rate over a run's positions, and how the run scores spread.
Section WithinRunsSection(const ReportFigures& figures) {
  Section section{"Within runs", {}, {}, {}};
  TextTable positions{{"position in the run", "trials", "hits", "hit rate"}, {}};
  for (const GroupCount& g : figures.tally.byPosition) {
    // Leaves out positions that no counted run reached, which also keeps the hit rate from
    // dividing by zero.
    if (g.trials == 0) continue;
    positions.rows.push_back({g.name, Count(g.trials), Count(g.hits),
                              DecimalText(static_cast<double>(g.hits) /
                                              static_cast<double>(g.trials), 3)});
  }
  const TrendTest& trend = figures.positionTrend;
  // p stands for the whole test: when it is present, z is read without a further check. The
  // direction comes from the sign of z, with exactly 0 told as "rises".
  if (trend.p) {
    section.figures.push_back(
        {"Trend over the positions (Cochran-Armitage)",
         "z " + DecimalText(*trend.z, 3) + ", p " + ProbabilityText(*trend.p),
         std::string("The hit rate ") + (*trend.z >= 0 ? "rises" : "falls") +
             " from the first trials of a run to the last; if it did not change with the "
             "position, a trend this steep or steeper, either way, would come up " +
             FrequencyText(*trend.p) + "."});
  } else {
    section.figures.push_back({"Trend over the positions (Cochran-Armitage)", "none",
                               "Too few positions, hits or misses to test."});
  }
  const RunVarianceTest& spread = figures.runVariance;
  // Compares the spread of full runs' scores with the binomial one, 25 x 0.2 x 0.8 = 4. That is a
  // whole number, which is why it is printed without decimals.
  if (spread.p) {
    section.figures.push_back(
        {"Variance of the scores of full runs",
         DecimalText(*spread.variance, 3) + " over " + CountOf(spread.runs, "run", "runs") +
             ", " + DecimalText(*spread.ratio, 3) + " times chance's " +
             DecimalText(spread.binomialVariance, 0) + "; chi-square " +
             DecimalText(*spread.chiSquare, 3) + ", df " + Count(*spread.df) + ", p " +
             ProbabilityText(*spread.p),
         std::string("Under chance a run of 25 scores 5 on average with variance 4. Runs more "
                     "alike than that, or more spread (good and bad days), come up as "
                     "these do ") + FrequencyText(*spread.p) + ", both ways counted."});
  } else {
    section.figures.push_back({"Variance of the scores of full runs", "none",
                               "Fewer than two runs of 25 trials."});
  }
  section.tables.push_back(std::move(positions));
  return section;
}

// The hits against the spreads of the targets and the answers, and the table behind them.
Section ResponseBiasSection(const ReportFigures& figures) {
  Section section{"Hits given how often each place was the target and was answered", {}, {}, {}};
  const MatchingTest& test = figures.responseBias;
  section.notes.push_back(
      "Where the program draws some place more often than others and the person favours it "
      "too, hits come above one in five with no ESP at all. This test shuffles the targets over "
      "the answers: each shuffle keeps how often each place was the target and how often it "
      "was answered, and only the pairing is left to chance.");
  TextTable table{{"target \\ answered", "1", "2", "3", "4", "5", "all"}, {}};
  // The empty braces set the five totals to zero; without them the additions below would start
  // from undefined values.
  std::array<std::uint64_t, 5> columns{};
  for (std::size_t i = 0; i < 5; ++i) {
    std::vector<std::string> row{"place " + Count(i + 1)};
    std::uint64_t all = 0;
    for (std::size_t j = 0; j < 5; ++j) {
      // The first index is the target, the second the answer, so the hits stand on the diagonal.
      // Row and column totals are gathered in the same pass.
      const std::uint64_t n = figures.tally.targetByAnswer[i][j];
      row.push_back(Count(n));
      all += n;
      columns[j] += n;
    }
    row.push_back(Count(all));
    table.rows.push_back(std::move(row));
  }
  std::vector<std::string> last{"all"};
  for (const std::uint64_t n : columns) last.push_back(Count(n));
  // The corner total is the test's own number of trials, not a sum over the columns above.
  last.push_back(Count(test.trials));
  table.rows.push_back(std::move(last));
  section.tables.push_back(std::move(table));
  // The table is already added, so a report without trials shows it full of zeros. From here on
  // expectedHits answers for pAtLeast and pAtMost as well, which are read without a test; z is
  // tested separately.
  if (!test.expectedHits) {
    section.notes.push_back("Without trials there is nothing to shuffle.");
    return section;
  }
  section.figures.push_back(
      {"Hits expected from these spreads", DecimalText(*test.expectedHits, 1),
       "Against " + DecimalText(static_cast<double>(test.trials) * kChanceRate, 1) +
           " at one hit in five: the difference is what the spreads alone give."});
  if (test.z) {
    section.figures.push_back(
        {"z given these spreads", DecimalText(*test.z, 3),
         "The " + Count(test.hits) + " hits lie " + DecimalText(std::fabs(*test.z), 2) +
             " standard deviations " + (*test.z >= 0 ? "above" : "below") +
             " what these spreads give."});
  }
  // Begins with a space and ends with the full stop, so it is joined straight onto the frequency;
  // the line for fewer hits does not use it and adds its own. With 9,999 shuffles the smallest p
  // named is 1 / 10,000, or 0.0001. Zero permutations means that the normal form was used.
  const std::string how =
      test.permutations > 0
          ? " (" + Count(test.permutations) + " shuffles drawn; no p below " +
                ProbabilityText(1.0 / (static_cast<double>(test.permutations) + 1)) +
                " can show)."
          : " (over " + Count(kMatchingDrawnUpTo) + " trials, the shuffles' distribution in "
            "its normal form, with its exact mean and spread).";
  section.figures.push_back(
      {"P(this many hits or more), shuffled", ProbabilityText(*test.pAtLeast),
       "If the answers had nothing to do with the targets, a score this high or higher would "
       "come up " + FrequencyText(*test.pAtLeast) + how});
  section.figures.push_back(
      {"P(this many hits or fewer), shuffled", ProbabilityText(*test.pAtMost),
       "If the answers had nothing to do with the targets, a score this low or lower would "
       "come up " + FrequencyText(*test.pAtMost) + "."});
  return section;
}

// What every figure takes for granted, and what the screens' figures are.
Section ReadingSection(const ReportFigures& figures) {
  Section section{"How to read these figures", {}, {}, {}};
  section.notes.push_back(
      "Fixed number of trials: every p-value and interval here assumes that the number of "
      "trials was fixed before the first one. Trials stopped or continued because of how the "
      "score stood make small p-values come up more often than they say; --planned-trials N "
      "counts only the first N trials of a plan made in advance." +
      std::string(figures.planReached && !*figures.planReached
                      ? " Here the plan was not reached."
                      : ""));
  section.notes.push_back(
      "More than one test: this report makes many tests on the same trials (all trials and each "
      "test type, every run, three tables, four randomness checks, each file). Among twenty "
      "tests of chance alone, one comes out below 0.05 on average. Only the tables' "
      "Holm-adjusted p and the randomness warning allow for this; a p-value picked out because "
      "it is small means less than it says, and so do the breakdown chart's twelve intervals, "
      "each 95 % on its own.");
  section.notes.push_back(
      "The cumulative chart's grey band holds the whole walk with 95 % (simultaneous); its "
      "dashed curves hold each trial alone (pointwise), and half of all chance-only records "
      "leave them somewhere.");
  std::string priors = "The Bayes factors weigh the trials under three priors on the hit rate "
                       "against exactly one in five: ";
  // Names, descriptions and sources come from kPriors, so they stay in step with the factors in
  // StatsSection; the word "three" in the opening does not.
  for (std::size_t i = 0; i < kPriors.size(); ++i) {
    priors += (i > 0 ? "; " : "") + std::string(kPriors[i].name) + ", if the hit rate " +
              std::string(kPriors[i].description) + " (" + std::string(kPriors[i].source) + ")";
  }
  section.notes.push_back(priors + ". Where they disagree, the prior decides, not the data.");
  section.notes.push_back(
      "The figures \"As the summary screen shows them\" are the program's own: its probability "
      "is an approximation of the binomial tail, its significance is not a p-value, and its "
      "verdict says ESP whenever the hit rate is above one in five, however slightly. They "
      "count every line of a file before its first character 26, record line or not.");
  return section;
}

}  // namespace

// Turns the figures into sections in reading order: inputs and integrity, how to read, the hit
// figures, runs and groups, the tables, the checks on the targets, and last the screen's own
// figures. It computes little itself; the expected run scores are the main exception.
std::vector<Section> DescribeReport(const ReportFigures& figures) {
  const Tally& tally = figures.tally;
  std::vector<Section> sections;

  Section inputs{"Inputs", {}, {}, {}};
  TextTable files{{"file", "lines", "trials counted", "lines skipped"}, {}};
  TextTable skipped{{"file", "line", "why it is not a record line"}, {}};
  // Counts all skipped lines, while the table below is capped; the difference between the two
  // decides whether the note about a shortened list appears.
  std::uint64_t skippedLines = 0;
  for (const InputSummary& input : tally.Inputs()) {
    files.rows.push_back({input.file, Count(input.lines), Count(input.trials),
                          Count(input.skippedLines)});
    skippedLines += input.skippedLines;
    for (const SkippedLine& line : input.skipped) {
      // Leaves this file's lines only. The outer loop has to go on, because each further file
      // still needs its row and its share of the total.
      if (skipped.rows.size() == kListedSkippedLines) break;
      skipped.rows.push_back({input.file, Count(line.line), std::string(line.reason)});
    }
  }
  for (const InputSummary& input : tally.Inputs()) {
    if (input.afterMark > 0) {
      inputs.notes.push_back(
          input.file + ": " + Count(input.afterMark) +
          " lines stand after a character 26 (an end-of-file mark). They are read and counted "
          "like the others; the program's analysis screens stop at the mark and do not see them.");
    }
    if (!input.alsoNamed.empty()) {
      std::string names;
      for (const std::string& name : input.alsoNamed) names += (names.empty() ? "" : ", ") + name;
      inputs.notes.push_back(input.file + " was given again, as " + names +
                             "; it is one file, read and counted once.");
    }
    if (input.otherLineEnd > 0) {
      inputs.notes.push_back(input.file + ": " + Count(input.otherLineEnd) +
                             " lines do not end in CR LF as the program writes them (LF alone, "
                             "or no line end on the last line). Record lines among them are "
                             "counted.");
    }
  }
  if (tally.Inputs().empty()) inputs.notes.push_back("No record files were read.");
  const TallyOptions& options = tally.Options();
  if (options.type == TypeFilter::Clairvoyance) {
    inputs.notes.push_back("Only clairvoyance trials are counted.");
  } else if (options.type == TypeFilter::Precognition) {
    inputs.notes.push_back("Only precognition trials are counted.");
  }
  // Tells what the plan left out, even when that is 0 trials. A plan that was not reached gets its
  // own note after this one.
  if (options.plannedTrials) {
    inputs.notes.push_back("The plan was " + CountOf(*options.plannedTrials, "trial", "trials") +
                           "; " + Count(tally.TrialsAfterPlan()) +
                           " further trials came after it and are not counted.");
  }
  if (figures.planReached && !*figures.planReached) inputs.notes.push_back(PlanNotReached(figures));
  inputs.tables.push_back(files);
  TextTable reasons{{"file", "why lines are skipped", "lines", "first line"}, {}};
  for (const InputSummary& input : tally.Inputs()) {
    for (const ReasonCount& count : input.skippedByReason) {
      reasons.rows.push_back({input.file, std::string(count.reason), Count(count.lines),
                              Count(count.firstLine)});
    }
  }
  // Compared with the rows in fact listed rather than with the limit, so the note also appears
  // when the tally kept fewer lines than were skipped.
  if (skippedLines > skipped.rows.size()) {
    inputs.notes.push_back(Count(skippedLines) + " lines are skipped; the first " +
                           Count(skipped.rows.size()) +
                           " are listed here, and the JSON format lists the first " +
                           Count(kListedPerReason) + " of each reason in each file.");
  }
  if (!reasons.rows.empty()) inputs.tables.push_back(reasons);
  if (!skipped.rows.empty()) inputs.tables.push_back(skipped);
  sections.push_back(inputs);

  // The chain shows changes made after a line was written; the consistency check shows lines
  // that were wrong in themselves, chain or no chain.
  Section integrity{"Record integrity", {}, {}, {}};
  TextTable inconsistent{{"file", "line", "inconsistent"}, {}};
  std::uint64_t inconsistentLines = 0;
  std::size_t listed = 0;  // of the skipped lines, as the inputs' table lists them
  for (const InputSummary& input : tally.Inputs()) {
    for (std::string& note : ChainNotes(input.file, input.chain, input.chainUnreadable)) {
      integrity.notes.push_back(std::move(note));
    }
    // Taken from the tally's own count, so the note further down gives the full number even where
    // the table lists fewer lines.
    inconsistentLines += input.inconsistentLines;
    for (const SkippedLine& line : input.skipped) {
      if (listed++ == kListedSkippedLines) break;
      if (IsInconsistency(line.reason)) {
        inconsistent.rows.push_back({input.file, Count(line.line), std::string(line.reason)});
      }
    }
  }
  integrity.notes.push_back(ChainProves(ChainVersion::Second));
  integrity.notes.push_back(ChainDoesNotProve());
  if (inconsistentLines > 0) {
    integrity.notes.push_back(Count(inconsistentLines) +
                              " lines are inconsistent in themselves and are not counted.");
  }
  if (!inconsistent.rows.empty()) integrity.tables.push_back(inconsistent);
  // The section is built in any case and dropped here when no file was read, as the general notes
  // on the chain would then have no record to speak of.
  if (!tally.Inputs().empty()) sections.push_back(integrity);

  sections.push_back(ReadingSection(figures));
  // What undermines the hit figures stands above them.
  std::vector<std::string> warnings;
  // Both warnings are gathered once and repeated above each of the three hit sections, so a reader
  // who turns to one of them still meets the warning. The randomness failure comes before the
  // unfinished plan.
  if (!figures.randomnessFailed.empty()) warnings.push_back(RandomnessWarning(figures));
  if (figures.planReached && !*figures.planReached) warnings.push_back(PlanNotReached(figures));
  // Taken by value on purpose: the elements of an initializer list are const, and each section
  // still has notes inserted and is then moved into the result.
  for (Section section : {StatsSection("All trials", figures.total),
                          StatsSection("Clairvoyance trials", figures.clairvoyance),
                          StatsSection("Precognition trials", figures.precognition)}) {
    section.notes.insert(section.notes.begin(), warnings.begin(), warnings.end());
    sections.push_back(std::move(section));
  }

  Section runs{"Runs", {}, {}, {}};
  runs.notes.push_back(
      "A run is one sitting of up to 25 trials. Lines of one file belong to the same run while "
      "the test type, colour, sound, visual mode and file stem stay the same, each trial starts "
      "no earlier than the one before and at most " + Count(kRunGapSeconds) +
      " seconds after its answer, and the run has fewer than 25 trials.");
  TextTable scores{{"hits in a run of 25", "runs", "expected by chance"}, {}};
  for (std::uint32_t k = 0; k <= kRunLength; ++k) {
    // The chance of exactly k hits is the difference of two cumulative ones, with nothing to
    // subtract at k = 0. With 100 full runs and k = 5 it is 0.6167 - 0.4207 = 0.196, so about 19.6
    // runs are expected.
    const double expected =
        static_cast<double>(figures.fullRuns) * (BinomialAtMost(kRunLength, k) -
                                                 (k > 0 ? BinomialAtMost(kRunLength, k - 1) : 0));
    // An expectation below 0.05 would print as 0.0, so such rows are dropped unless a run really
    // had that score; a surprising score is therefore never hidden.
    if (figures.runHistogram[k] == 0 && expected < 0.05) continue;
    scores.rows.push_back({Count(k), Count(figures.runHistogram[k]), DecimalText(expected, 1)});
  }
  runs.notes.push_back(CountOf(tally.RunCount(), "run", "runs") + ", " +
                       Count(figures.fullRuns) + " of them of 25 trials.");
  if (figures.fullRuns > 0) runs.tables.push_back(scores);
  // Two separate reasons not to list the runs: there are more than the report shows, or the tally
  // did not keep them all, in which case the table would be incomplete without saying so.
  if (tally.RunCount() > kListedRuns || !tally.AllRunsKept()) {
    runs.notes.push_back("Too many runs to list here: the JSON and CSV formats give every one.");
  } else {
    TextTable runTable{{"file", "first line", "date", "start", "type", "trials", "hits",
                        "P(this many or more)"}, {}};
    for (const RunScore& run : tally.KeptRuns()) {
      // run.input is an index into the tally's inputs, so the file name is looked up there and not
      // held by the run.
      runTable.rows.push_back({tally.Inputs()[run.input].file, Count(run.firstLine),
                               DateText(run.date),
                               TimeText(run.start),
                               std::string(1, CodeOf(run.type)), Count(run.trials), Count(run.hits),
                               ProbabilityText(figures.RunPAtLeast(run))});
    }
    runs.tables.push_back(runTable);
    runs.notes.push_back("Each run's P(this many or more) is a test of its own: among twenty "
                         "runs of chance alone, one comes out below 0.05 on average.");
  }
  sections.push_back(runs);
  sections.push_back(PerFileSection(figures));
  sections.push_back(WithinRunsSection(figures));

  // Between 0 and 3. A table with fewer than two groups yields no p-value and is no test, so it
  // does not count in the number the Holm line gives.
  const std::size_t tested = (figures.bySymbol.p ? 1u : 0u) + (figures.byPlace.p ? 1u : 0u) +
                             (figures.byTime.p ? 1u : 0u);
  sections.push_back(TableSection("Hit rate by symbol (at the answered place)", figures.bySymbol,
                                  "for every symbol", tested));
  sections.push_back(TableSection("Hit rate by answered place", figures.byPlace,
                                  "for every place", tested));
  Section byTime = TableSection("Hit rate by answer time", figures.byTime,
                                "for short and long answers", tested);
  // The note goes first because the groups cannot be understood without the limit: with a mean
  // answer time of 3 seconds, short answers are those of up to 1.50 seconds.
  if (figures.thresholdSeconds) {
    byTime.notes.insert(byTime.notes.begin(),
                        "Short answers took at most " + DecimalText(*figures.thresholdSeconds, 2) +
                            " seconds, half the mean time, as on the detailed screen.");
  }
  sections.push_back(byTime);

  Section randomness{"Randomness of the targets", {}, {}, {}};
  randomness.notes.push_back("Checks that the program drew its targets fairly; they say nothing "
                             "about the person.");
  struct RandomnessLine {
    const char* label;
    const ChiSquareTest& test;
    const char* meaning;
  };
  // Each meaning stops at "would come up" for TestLine to finish with the frequency. These are the
  // four tests that RandomnessWarning also knows, and they are shown here whether they failed or
  // not.
  const RandomnessLine lines[] = {
      {"Target places against an even spread", figures.places,
       "If every place were drawn equally often, a spread this uneven or more would come up"},
      {"Target symbols against an even spread", figures.symbols,
       "If every symbol were drawn equally often, a spread this uneven or more would come up"},
      {"Target place against the target before", figures.serial,
       "If each target were drawn afresh, a link this strong or stronger would come up"},
      {"Target place against the answer before", figures.afterAnswer,
       "If targets ignored the previous answer, a link this strong or stronger would come up"},
  };
  for (const RandomnessLine& line : lines) {
    randomness.figures.push_back(TestLine(line.label, line.test, line.meaning));
  }
  sections.push_back(randomness);

  sections.push_back(ResponseBiasSection(figures));

  Section screens{"As the summary screen shows them", {}, {}, {}};
  // asScreens is empty when there is nothing for the screen to test; the section then keeps its
  // place in the report with a single note.
  if (!figures.asScreens) {
    screens.notes.push_back("Without trials the screen shows no test.");
  } else {
    const ScreenFigures& s = *figures.asScreens;
    screens.notes.push_back("The program's own analysis screen for the same files, read and "
                            "computed the way the screen does, to three decimals as it shows "
                            "them: " + Count(s.attempts) + " attempts and " + Count(s.hits) +
                            " hits, every line before a file's first character 26 an attempt "
                            "and one with H in column 3 a hit.");
    // Needed because these counts can then differ from the trials counted elsewhere in the report,
    // and the reader should not take that for an error.
    if (options.type != TypeFilter::All || options.plannedTrials) {
      screens.notes.push_back("The screen knows no test type filter and no plan: it counts "
                              "every line.");
    }
    // The tail follows the score: aboveChance tells whether binomialTail was taken upwards or
    // downwards, and the sentence has to match it.
    screens.figures.push_back(
        {"Probability", DecimalText(s.binomialTail, 3),
         s.aboveChance ? "The chance of this many hits or more, as the screen approximates it."
                       : "The chance of this many hits or fewer, as the screen approximates it."});
    screens.figures.push_back({"X (chi-square) against chance", DecimalText(s.chiSquare, 3),
                               "Your hits and misses against those of chance, as a two-by-two "
                               "table of twice the trials."});
    // The distribution function grows with X, so it runs opposite to a p-value: 0.95 here
    // corresponds to a p of 0.05.
    screens.figures.push_back(
        {"Significance", DecimalText(s.significance, 3),
         "Not a p-value: the chi-square distribution function at X, so near 1 means far from "
         "chance, in either direction."});
    screens.figures.push_back({"Verdict", s.verdict,
                               "The screen says ESP whenever the hit rate is above one in "
                               "five, however slightly, and Psi-missing otherwise."});
  }
  sections.push_back(screens);
  return sections;
}

}  // namespace morvane::report
