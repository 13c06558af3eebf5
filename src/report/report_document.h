// The report's content laid out once, in sections of figures with a plain sentence each and
// tables, for the text and HTML formats to render alike.
#pragma once

#include <string>
#include <vector>

#include "report/report_figures.h"

namespace morvane::report {

struct FigureLine {
  std::string label;
  std::string value;
  std::string meaning;  // one plain sentence; may be empty
};

struct TextTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

struct Section {
  std::string title;
  std::vector<std::string> notes;  // paragraphs before the figures
  std::vector<FigureLine> figures;
  std::vector<TextTable> tables;
};

[[nodiscard]] std::vector<Section> DescribeReport(const ReportFigures& figures);

// Numbers as the readable formats write them.
[[nodiscard]] std::string ProbabilityText(double p);
[[nodiscard]] std::string DecimalText(double value, int decimals);
// "about 1 time in 21" and the like, for a probability in (0, 1].
[[nodiscard]] std::string FrequencyText(double p);

}  // namespace morvane::report
