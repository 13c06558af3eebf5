// The report's output formats: readable text, per-trial CSV, JSON, and a self-contained HTML
// page with the charts inline.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "report/report_figures.h"

namespace morvane::report {

enum class ReportFormat { Text, Csv, Json, Html };

[[nodiscard]] std::string FormatText(const ReportFigures& figures);

// Takes the report piece by piece; false when a piece could not be written.
using PieceWriter = std::function<bool(std::string_view piece)>;

// The JSON report written as it is made, so that its size costs no memory: the figures, and in
// their places each input's skipped lines and the runs, as `skipped` and `runs` hand them over.
// False as soon as `write` or a supply fails.
[[nodiscard]] bool WriteJson(const ReportFigures& figures, const SkippedSupply& skipped,
                             const RunSupply& runs, const PieceWriter& write);
[[nodiscard]] std::string FormatHtml(const ReportFigures& figures);

// CSV: the header row, and one row per counted trial through the tally's row sink.
[[nodiscard]] std::string CsvHeader();
[[nodiscard]] std::string CsvRow(const TrialRow& row);

// Dates and times as the exports write them: YYYY-MM-DD and HH:MM:SS.
[[nodiscard]] std::string DateText(const TrialDate& date);
[[nodiscard]] std::string TimeText(const TrialClock& time);

// The names the exports give the symbols 1..5.
[[nodiscard]] const char* SymbolName(int symbol);

}  // namespace morvane::report
