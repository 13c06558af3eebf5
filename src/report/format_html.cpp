// The report as one self-contained page: the sections of the text report, its tables, and
// the three charts inline as SVG. Nothing is loaded from anywhere.
#include <string_view>

#include "report/charts.h"
#include "report/formats.h"
#include "report/report_document.h"

namespace morvane::report {
namespace {

// Builds the page in one string: a head with inline style, the sections from DescribeReport, then
// the charts. Section text, table cells, captions and chart errors pass through Escape, while the
// SVG from RenderChart goes in as markup once PrefixIds has set its ids apart. A chart that cannot
// be drawn leaves a paragraph in its figure and the page carries on to its closing tags.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each source character is handled once, so the ampersand of an entity just written is not
  // escaped again.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Cairo names the glyphs and clips of every SVG alike; inline beside each other they would
// clash, so each chart's names get their own prefix.
std::string PrefixIds(const std::string& svg, const std::string& prefix) {
  std::string out;
  // The extra twentieth is room for the prefixes; a longer result just makes the string grow.
  out.reserve(svg.size() + svg.size() / 20);
  // An id and the references to it must change together, or a reference would point at nothing.
  // With the prefix runs-, both the id clip1 and url(#clip1) come to name runs-clip1. A link
  // without # is left alone.
  constexpr std::string_view kMarks[] = {"id=\"", "href=\"#", "url(#"};
  std::size_t i = 0;
  while (i < svg.size()) {
    bool matched = false;
    for (const std::string_view mark : kMarks) {
      if (svg.compare(i, mark.size(), mark) == 0) {
        out.append(mark);
        out += prefix;
        i += mark.size();
        matched = true;
        break;
      }
    }
    // Exactly one character is copied when no mark starts here; after a match, `i` already stands
    // behind the mark.
    if (!matched) out.push_back(svg[i++]);
  }
  // The XML declaration has no place inside a page.
  if (out.starts_with("<?xml")) out.erase(0, out.find("?>") + 2);
  return out;
}

void AppendTable(std::string& out, const TextTable& table) {
  out += "<table>\n<thead><tr>";
  for (const std::string& cell : table.header) out += "<th>" + Escape(cell) + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (const auto& row : table.rows) {
    out += "<tr>";
    for (const std::string& cell : row) out += "<td>" + Escape(cell) + "</td>";
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n";
}

constexpr std::string_view kStyle = R"(
body { font-family: "DejaVu Sans", sans-serif; max-width: 60em; margin: 2em auto; color: #111; }
h1 { font-size: 1.6em; } h2 { font-size: 1.2em; border-bottom: 1px solid #999; }
dt { font-weight: bold; margin-top: 0.6em; } dd { margin-left: 1.5em; }
dd .meaning { color: #444; }
table { border-collapse: collapse; margin: 0.8em 0; }
th, td { border: 1px solid #999; padding: 0.15em 0.6em; text-align: left; }
figure { margin: 1.5em 0; } figure svg { width: 100%; height: auto; display: block; }
)";

}  // namespace

std::string FormatHtml(const ReportFigures& figures) {
  // The policy blocks scripts and outside loads through default-src 'none'. The style block below
  // works only because style-src allows inline styles, and img-src data: admits pictures embedded
  // in the page.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src data:\">\n"
      "<title>MORVANE report</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<h1>MORVANE report</h1>\n";
  for (const Section& section : DescribeReport(figures)) {
    out += "<section>\n<h2>" + Escape(section.title) + "</h2>\n";
    for (const std::string& note : section.notes) out += "<p>" + Escape(note) + "</p>\n";
    // A section without figures gets no list at all, rather than an empty dl element.
    if (!section.figures.empty()) {
      out += "<dl>\n";
      for (const FigureLine& figure : section.figures) {
        out += "<dt>" + Escape(figure.label) + "</dt>\n<dd>" + Escape(figure.value);
        if (!figure.meaning.empty()) {
          out += "<br><span class=\"meaning\">" + Escape(figure.meaning) + "</span>";
        }
        out += "</dd>\n";
      }
      out += "</dl>\n";
    }
    for (const TextTable& table : section.tables) AppendTable(out, table);
    out += "</section>\n";
  }
  out += "<section>\n<h2>Charts</h2>\n";
  struct Chart {
    ChartKind kind;
    const char* id;
    const char* caption;
  };
  // Each id is used twice, in the id of the figure and as the prefix of the names inside its SVG,
  // so the ids must differ from one another.
  constexpr Chart kCharts[] = {
      {ChartKind::Cumulative, "cumulative", "Cumulative hits minus chance expectation"},
      {ChartKind::Runs, "runs", "Scores of the 25-trial runs"},
      {ChartKind::Breakdown, "breakdown",
       "Hit rate by symbol, place and answer time, against the pooled hit rate"}};
  for (const Chart& chart : kCharts) {
    std::string svg;
    std::string error;
    out += "<figure id=\"chart-" + std::string(chart.id) + "\">\n";
    if (RenderChart(chart.kind, ChartFormat::Svg, figures, svg, error)) {
      out += PrefixIds(svg, std::string(chart.id) + "-");
    } else {
      out += "<p>The chart could not be drawn: " + Escape(error) + "</p>";
    }
    out += "<figcaption>" + Escape(chart.caption) + "</figcaption>\n</figure>\n";
  }
  out += "</section>\n</body>\n</html>\n";
  return out;
}

}  // namespace morvane::report
