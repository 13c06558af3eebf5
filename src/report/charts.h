// The report's three charts, drawn by one routine onto a PNG or an SVG surface.
#pragma once

#include <string>

#include "report/report_figures.h"

namespace morvane::report {

enum class ChartKind { Cumulative, Runs, Breakdown };
enum class ChartFormat { Png, Svg };

// PNGs are this many pixels wide; SVGs are half as many points wide, at the same shape.
inline constexpr int kChartPngWidth = 1800;

// The chart's file contents; false with error set when Cairo fails.
[[nodiscard]] bool RenderChart(ChartKind kind, ChartFormat format, const ReportFigures& figures,
                               std::string& bytes, std::string& error);

}  // namespace morvane::report
