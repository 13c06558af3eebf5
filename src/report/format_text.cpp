// The readable report: each figure on its line, the sentence saying what it means under it.
#include <algorithm>

#include "report/formats.h"
#include "report/report_document.h"

namespace morvane::report {
namespace {

// Turns the described sections of a report into one plain-text string. FormatText walks the
// sections in order and writes title, notes, figures and then tables. AppendTable lays out a table
// in two passes: it first measures the widest cell of each column over header and rows, then pads
// the cells to those widths. A row may be shorter than the header but not longer, because widths
// has one entry per header cell.
void AppendTable(std::string& out, const TextTable& table) {
  std::vector<std::size_t> widths(table.header.size(), 0);
  for (std::size_t c = 0; c < table.header.size(); ++c) widths[c] = table.header[c].size();
  for (const auto& row : table.rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  auto appendRow = [&](const std::vector<std::string>& row) {
    std::string line = "  ";
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // No padding follows the last cell of a row. In a column 5 wide, a 3-character cell gets 5 -
      // 3 + 2 = 4 blanks.
      if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
    }
    out += line + "\n";
  };
  appendRow(table.header);
  std::string rule = "  ";
  for (std::size_t c = 0; c < widths.size(); ++c) {
    rule.append(widths[c], '-');
    if (c + 1 < widths.size()) rule += "  ";
  }
  out += rule + "\n";
  for (const auto& row : table.rows) appendRow(row);
}

}  // namespace

std::string FormatText(const ReportFigures& figures) {
  std::string out = "MORVANE report\n";
  for (const Section& section : DescribeReport(figures)) {
    out += "\n" + section.title + "\n" + std::string(section.title.size(), '=') + "\n";
    for (const std::string& note : section.notes) out += note + "\n";
    for (const FigureLine& figure : section.figures) {
      out += figure.label + ": " + figure.value + "\n";
      if (!figure.meaning.empty()) out += "    " + figure.meaning + "\n";
    }
    for (const TextTable& table : section.tables) {
      out += "\n";
      AppendTable(out, table);
    }
  }
  return out;
}

}  // namespace morvane::report
