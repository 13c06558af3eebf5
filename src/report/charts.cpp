// Cairo drawings of the cumulative deviation, the run scores and the hit-rate breakdown, in
// black and greys with dashes and markers, so that they read when printed without colour.
#include "report/charts.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <boost/math/distributions/binomial.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "report/walk_band.h"

namespace morvane::report {
namespace {

// All drawing code below works in these units, 900 wide; RenderChart scales them to pixels for a
// PNG, so one set of coordinates serves both formats.
constexpr double kWidth = kChartPngWidth / 2.0;  // drawing units: SVG points
constexpr double kHeight = 540;
// Margins for the title above the plot and the tick labels and axis titles beside it. They leave a
// plot area of 790 by 410 units.
constexpr double kLeft = 80, kRight = 30, kTop = 60, kBottom = 70;
constexpr const char* kFont = "DejaVu Sans";

struct Box {
  double x0 = kLeft, y0 = kTop, width = kWidth - kLeft - kRight, height = kHeight - kTop - kBottom;
};

// Maps data values to drawing units inside the box. Both ranges must have a non-zero span, since X
// and Y divide by it.
struct Scale {
  Box box;
  double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
  double X(double x) const { return box.x0 + (x - xMin) / (xMax - xMin) * box.width; }
  // Cairo's y grows downwards, so the value is subtracted from the bottom edge: with the default
  // box and a range of 0 to 1, Y(0) is 470 and Y(1) is 60.
  double Y(double y) const { return box.y0 + box.height - (y - yMin) / (yMax - yMin) * box.height; }
};

// A tick step of 1, 2 or 5 times a power of ten giving about `ticks` ticks over span.
double TickStep(double span, int ticks) {
  // The span must be positive, as its logarithm is taken. A span of 23 with 6 ticks gives raw 3.83
  // and power 1, so the first factor not below raw makes the step 5.
  const double raw = span / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (raw <= factor * power) return factor * power;
  }
  // Reached only if rounding in log10 or pow leaves raw just above ten times the power.
  return 10 * power;
}

std::string Number(double value) {
  char text[32];
  // Repeated addition of a tick step can leave a tiny remainder or a negative zero where 0 is
  // meant; both print as "0". %g keeps six significant digits, so 1000000 prints as 1e+06.
  std::snprintf(text, sizeof text, "%g", std::fabs(value) < 1e-12 ? 0.0 : value);
  return text;
}

// y is the baseline. alignX is the share of the text's advance that lies left of x: 0 starts
// there, 0.5 centres and 1 ends there. The colour is whatever the caller set last.
void Text(cairo_t* cr, double x, double y, const std::string& text, double size,
          double alignX = 0, bool bold = false) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - alignX * extents.x_advance, y);
  cairo_show_text(cr, text.c_str());
}

void Grey(cairo_t* cr, double level) { cairo_set_source_rgb(cr, level, level, level); }

// The pattern stays in the context until the next call, so a routine that strokes dashed must go
// back to solid with Dash(cr, 0, 0).
void Dash(cairo_t* cr, double on, double off) {
  if (on <= 0) {
    cairo_set_dash(cr, nullptr, 0, 0);
    return;
  }
  const double dashes[] = {on, off};
  cairo_set_dash(cr, dashes, 2, 0);
}

// Strokes with the current colour, width and dash. The stroke also clears the path, so nothing
// carries over into the next shape.
void Line(cairo_t* cr, double x1, double y1, double x2, double y2) {
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
}

void Frame(cairo_t* cr, const std::string& title, const std::string& xLabel,
           const std::string& yLabel) {
  // The background must be painted before anything else: a new RGB24 image is black and a new SVG
  // is transparent.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  Grey(cr, 0);
  Text(cr, kWidth / 2, 32, title, 20, 0.5, true);
  Text(cr, kLeft + (kWidth - kLeft - kRight) / 2, kHeight - 18, xLabel, 14, 0.5);
  // The origin moves to the middle of the left margin and turns a quarter, so the label reads
  // upwards. Without the restore all later drawing would be turned too.
  cairo_save(cr);
  cairo_translate(cr, 22, kTop + (kHeight - kTop - kBottom) / 2);
  cairo_rotate(cr, -M_PI / 2);
  Text(cr, 0, 0, yLabel, 14, 0.5);
  cairo_restore(cr);
}

void Axes(cairo_t* cr, const Scale& s, bool xTicks = true) {
  cairo_set_line_width(cr, 1);
  Dash(cr, 0, 0);
  Grey(cr, 0);
  cairo_rectangle(cr, s.box.x0, s.box.y0, s.box.width, s.box.height);
  cairo_stroke(cr);
  // The loop starts at the first multiple of the step inside the range: for yMin -12.4 and step 10
  // that is -10. The small allowance at the end keeps the last tick when the sum of steps lands
  // just above yMax.
  const double yStep = TickStep(s.yMax - s.yMin, 6);
  for (double y = std::ceil(s.yMin / yStep) * yStep; y <= s.yMax + yStep * 1e-9; y += yStep) {
    Line(cr, s.box.x0 - 5, s.Y(y), s.box.x0, s.Y(y));
    Text(cr, s.box.x0 - 8, s.Y(y) + 4, Number(y), 11, 1);
  }
  if (!xTicks) return;
  // The x axis counts trials or hits, so a step below 1 would label fractions that can't occur.
  const double xStep = std::max(1.0, TickStep(s.xMax - s.xMin, 8));
  for (double x = std::ceil(s.xMin / xStep) * xStep; x <= s.xMax + xStep * 1e-9; x += xStep) {
    Line(cr, s.X(x), s.box.y0 + s.box.height, s.X(x), s.box.y0 + s.box.height + 5);
    Text(cr, s.X(x), s.box.y0 + s.box.height + 18, Number(x), 11, 0.5);
  }
}

struct LegendEntry {
  enum class Mark { Line, Dashed, Dotted, Bar, Dot, Band } mark;
  std::string text;
};

// x is the left end of the marks and y the baseline of the first entry. The box is painted opaque
// over what was drawn before, so the legend has to come last.
void Legend(cairo_t* cr, double x, double y, const std::vector<LegendEntry>& entries) {
  constexpr double kRow = 18;
  cairo_set_source_rgb(cr, 1, 1, 1);
  double width = 0;
  // The widest text must be known before the box is drawn. Face and size have to match those of
  // the Text call below, or the box won't fit its contents.
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  for (const LegendEntry& entry : entries) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, entry.text.c_str(), &extents);
    width = std::max(width, extents.x_advance);
  }
  // The 52 units are 6 of padding at the left, 38 from the mark's start to the text and 8 at the
  // right.
  cairo_rectangle(cr, x - 6, y - 14, width + 52, kRow * static_cast<double>(entries.size()) + 8);
  // Keeps the path, so the same rectangle can be outlined by the stroke below.
  cairo_fill_preserve(cr);
  Grey(cr, 0.4);
  cairo_set_line_width(cr, 0.8);
  Dash(cr, 0, 0);
  cairo_stroke(cr);
  for (const LegendEntry& entry : entries) {
    using Mark = LegendEntry::Mark;
    cairo_set_line_width(cr, 2);
    Grey(cr, 0);
    // Dashes and greys here repeat those the charts use for the same marks; a change in one place
    // needs the other.
    switch (entry.mark) {
      case Mark::Line: Dash(cr, 0, 0); Line(cr, x, y - 4, x + 30, y - 4); break;
      case Mark::Dashed: Dash(cr, 6, 4); Line(cr, x, y - 4, x + 30, y - 4); break;
      case Mark::Dotted: Dash(cr, 2, 3); Grey(cr, 0.3); Line(cr, x, y - 4, x + 30, y - 4); break;
      case Mark::Bar: Grey(cr, 0.65); cairo_rectangle(cr, x, y - 10, 30, 10); cairo_fill(cr); break;
      case Mark::Band: Grey(cr, 0.88); cairo_rectangle(cr, x, y - 10, 30, 10); cairo_fill(cr); break;
      // After an earlier entry's text Cairo still has a current point, which it joins to the arc
      // by a line. A fill gives that line no area, but a stroke would show it.
      case Mark::Dot: cairo_arc(cr, x + 15, y - 4, 4, 0, 2 * M_PI); cairo_fill(cr); break;
    }
    Dash(cr, 0, 0);
    Grey(cr, 0);
    Text(cr, x + 38, y, entry.text, 12);
    y += kRow;
  }
}

void NoData(cairo_t* cr, const std::string& text) {
  Grey(cr, 0.3);
  Text(cr, kWidth / 2, kHeight / 2, text, 16, 0.5);
}

// Draws from back to front: the bands, the zero line, the file marks, the walk, then axes and
// legend.
void DrawCumulative(cairo_t* cr, const ReportFigures& figures) {
  Frame(cr, "Cumulative hits minus chance expectation", "trial number",
        "hits minus expected (n / 5)");
  const std::vector<CumulativePoint>& points = figures.cumulative;
  if (points.empty()) return NoData(cr, "No trials");
  // The last point sets both the x range and the N of the simultaneous band, so the points must be
  // in trial order.
  const std::uint64_t last = points.back().trial;
  const double n = static_cast<double>(last);
  // The simultaneous band is as wide at every trial: it holds the walk up to the last one.
  const double simultaneous = SimultaneousHalfWidth95(last);
  // Starting from the band's edges keeps the whole band in view even when the walk stays well
  // inside it.
  double low = -simultaneous, high = simultaneous;
  for (const CumulativePoint& p : points) {
    // Nine hits by trial 25 give 9 - 5 = +4. The walk drawn below uses the same formula, so it
    // fits the range found here.
    const double deviation = static_cast<double>(p.hits) - kHitChance * static_cast<double>(p.trial);
    low = std::min(low, deviation);
    high = std::max(high, deviation);
  }
  // With low -20 and high 20 the margin is 3.7, and the axis runs from -23.7 to 35.7, of which 12
  // is for the legend.
  const double margin = (high - low) * 0.08 + 0.5;
  // Room above the curves for the legend's four lines.
  Scale s{{}, 0, std::max(n, 1.0), low - margin, high + margin + (high - low) * 0.3};
  Grey(cr, 0.88);
  cairo_rectangle(cr, s.X(0), s.Y(simultaneous), s.X(n) - s.X(0),
                  s.Y(-simultaneous) - s.Y(simultaneous));
  cairo_fill(cr);
  // The pointwise band, traced along the trial axis.
  constexpr int kSteps = 200;
  // A fixed 200 steps trace the curve whatever the number of trials. By the legend's formula the
  // half-width at trial 100 is 1.96 * 4 = 7.84.
  const auto pointwise = [&](int i) { return PointwiseHalfWidth95(n * i / kSteps); };
  cairo_set_line_width(cr, 1.2);
  Grey(cr, 0.35);
  Dash(cr, 6, 4);
  for (const double sign : {1.0, -1.0}) {
    cairo_move_to(cr, s.X(0), s.Y(0));
    for (int i = 1; i <= kSteps; ++i) cairo_line_to(cr, s.X(n * i / kSteps), s.Y(sign * pointwise(i)));
    cairo_stroke(cr);
  }
  Dash(cr, 0, 0);
  Grey(cr, 0);
  cairo_set_line_width(cr, 1);
  Line(cr, s.X(0), s.Y(0), s.X(n), s.Y(0));
  // Where each file's trials begin: a line through the plot for a few files, a tick under it
  // for many, whose lines would fill the plot.
  const std::size_t files = figures.tally.fileMarks.size();
  // Names are written only up to 12 files, as more would run into each other.
  const bool label = files <= 12;
  const bool lines = files <= 60;
  cairo_set_line_width(cr, 1);
  for (const FileMark& mark : figures.tally.fileMarks) {
    // The first file starts at the axis itself and needs no mark.
    if (mark.firstTrial <= 1) continue;
    // Half a trial back puts the mark between two files: a file starting at trial 26 is marked at
    // 25.5.
    const double x = s.X(static_cast<double>(mark.firstTrial) - 0.5);
    Grey(cr, 0.3);
    Dash(cr, 2, 3);
    const double bottom = s.box.y0 + s.box.height;
    if (lines) {
      Line(cr, x, s.box.y0, x, bottom);
    } else {
      // Solid again, since the dots would break up a tick only 8 units long.
      Dash(cr, 0, 0);
      Line(cr, x, bottom - 8, x, bottom);
    }
    if (label) {
      // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
      // kept.
      const std::string name = mark.file.substr(mark.file.find_last_of('/') + 1);
      Text(cr, x + 3, s.box.y0 + 12, name, 10);
    }
  }
  Dash(cr, 0, 0);
  Grey(cr, 0);
  cairo_set_line_width(cr, 2);
  // The walk starts at zero deviation before the first trial, whether or not the points include
  // it.
  cairo_move_to(cr, s.X(0), s.Y(0));
  for (const CumulativePoint& p : points) {
    const double deviation = static_cast<double>(p.hits) - kHitChance * static_cast<double>(p.trial);
    cairo_line_to(cr, s.X(static_cast<double>(p.trial)), s.Y(deviation));
  }
  cairo_stroke(cr);
  Axes(cr, s);
  using Mark = LegendEntry::Mark;
  Legend(cr, s.box.x0 + 14, s.box.y0 + 26,
         {{Mark::Line, "hits minus expected"},
          {Mark::Band, "chance, simultaneous 95 %: the whole walk stays inside, " +
                           Number(std::round(SimultaneousFactor95() * 1000) / 1000) +
                           " sqrt(0.16 N)"},
          {Mark::Dashed, "pointwise 95 %: each trial alone, 1.96 sqrt(0.16 n)"},
          {Mark::Dotted, lines ? "start of another file" : "start of another file (ticks)"}});
}

void DrawRuns(cairo_t* cr, const ReportFigures& figures) {
  Frame(cr, "Scores of the 25-trial runs", "hits in a run of 25", "number of runs");
  if (figures.fullRuns == 0) return NoData(cr, "No run of 25 trials");
  const boost::math::binomial_distribution<double> chance(kRunLength, kHitChance);
  const double runs = static_cast<double>(figures.fullRuns);
  // Starting at 1 keeps the y range from collapsing. The loop covers the expected counts as well
  // as the observed ones, so neither is cut off at the top.
  double top = 1;
  for (std::uint32_t k = 0; k <= kRunLength; ++k) {
    top = std::max({top, static_cast<double>(figures.runHistogram[k]),
                    runs * boost::math::pdf(chance, k)});
  }
  // Half a unit beyond each end leaves room for the full bars at scores 0 and 25.
  Scale s{{}, -0.5, kRunLength + 0.5, 0, top * 1.12};
  Grey(cr, 0.65);
  for (std::uint32_t k = 0; k <= kRunLength; ++k) {
    const double count = static_cast<double>(figures.runHistogram[k]);
    if (count == 0) continue;
    // Each bar is 0.8 of a score wide. The rectangles gather in one path, which the single fill
    // after the loop paints.
    cairo_rectangle(cr, s.X(k - 0.4), s.Y(count), s.X(k + 0.4) - s.X(k - 0.4), s.Y(0) - s.Y(count));
  }
  cairo_fill(cr);
  Grey(cr, 0);
  cairo_set_line_width(cr, 1.5);
  Dash(cr, 6, 4);
  for (std::uint32_t k = 0; k <= kRunLength; ++k) {
    // For 40 runs a score of 5 has probability 0.196, so about 7.84 runs are expected. The dashed
    // line only guides the eye between whole scores; the dots mark the values.
    const double expected = runs * boost::math::pdf(chance, k);
    if (k == 0) cairo_move_to(cr, s.X(k), s.Y(expected)); else cairo_line_to(cr, s.X(k), s.Y(expected));
  }
  cairo_stroke(cr);
  Dash(cr, 0, 0);
  for (std::uint32_t k = 0; k <= kRunLength; ++k) {
    cairo_arc(cr, s.X(k), s.Y(runs * boost::math::pdf(chance, k)), 3.5, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  Axes(cr, s);
  using Mark = LegendEntry::Mark;
  Legend(cr, s.box.x0 + s.box.width - 260, s.box.y0 + 26,
         {{Mark::Bar, "runs with that score"}, {Mark::Dot, "expected by chance (binomial)"}});
}

void DrawBreakdown(cairo_t* cr, const ReportFigures& figures) {
  Frame(cr, "Hit rate by symbol, place and answer time", "", "hit rate");
  struct Item {
    std::string name;
    GroupCount count;
  };
  std::vector<Item> items;
  for (const GroupCount& g : figures.tally.bySymbol) items.push_back({g.name, g});
  for (const GroupCount& g : figures.tally.byPlace) items.push_back({"place " + g.name, g});
  // Both columns exist even when the time split has no rows, so the chart keeps its layout. A row
  // not named "shorter" goes to the second.
  std::array<GroupCount, 2> times{GroupCount{"shorter", 0, 0}, GroupCount{"longer", 0, 0}};
  for (const GroupCount& g : figures.byTime.rows) (g.name == "shorter" ? times[0] : times[1]) = g;
  for (const GroupCount& g : times) items.push_back({g.name, g});
  // The tests compare the groups with each other: the reference is the pooled rate of all the
  // counted trials, and the axis spans the intervals, so that small differences show.
  const std::uint64_t trials = figures.tally.trials[0];
  const double pooled =
      trials > 0 ? static_cast<double>(figures.tally.hits[0]) / static_cast<double>(trials) : 0;
  double low = pooled, high = pooled;
  for (const Item& item : items) {
    // ClopperPearson95 needs at least one trial; an empty group has no interval to fit in.
    if (item.count.trials == 0) continue;
    const Interval interval = ClopperPearson95(item.count.trials, item.count.hits);
    low = std::min(low, interval.low);
    high = std::max(high, interval.high);
  }
  // The minimum of 0.002 keeps the range from collapsing: without any trials low and high are both
  // 0, and the axis runs from 0 to 0.002.
  const double margin = std::max((high - low) * 0.08, 0.002);
  // Room above the intervals for the legend.
  Scale s{{}, -0.5, static_cast<double>(items.size()) + 1.5, std::max(0.0, low - margin),
          std::min(1.0, high + margin + (high - low) * 0.15)};
  // Adds 0.75 of a slot before each new group: indexes 0 to 4 stay, 5 to 9 become 5.75 to 9.75,
  // and 10 and 11 become 11.5 and 12.5. This relies on five symbols and five places coming first
  // in items.
  auto slot = [](std::size_t i) { return static_cast<double>(i) + (i >= 5 ? 1.0 : 0.0) + (i >= 10 ? 1.0 : 0.0) - (i >= 5 ? 0.25 : 0) - (i >= 10 ? 0.25 : 0); };
  // Replaces the provisional upper end given above, as slot exists only now; with 12 items it is
  // 13.25.
  s.xMax = slot(items.size() - 1) + 0.75;
  Grey(cr, 0.2);
  cairo_set_line_width(cr, 1.2);
  Dash(cr, 6, 4);
  if (trials > 0) Line(cr, s.box.x0, s.Y(pooled), s.box.x0 + s.box.width, s.Y(pooled));
  Dash(cr, 0, 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const double x = s.X(slot(i));
    Grey(cr, 0);
    Text(cr, x, s.box.y0 + s.box.height + 18, items[i].name, 11, 0.5);
    const GroupCount& g = items[i].count;
    // An empty group keeps its label and says "none", as it has neither a rate nor an interval.
    if (g.trials == 0) {
      Grey(cr, 0.4);
      Text(cr, x, s.Y((s.yMin + s.yMax) / 2), "none", 10, 0.5);
      continue;
    }
    const Interval interval = ClopperPearson95(g.trials, g.hits);
    const double rate = static_cast<double>(g.hits) / static_cast<double>(g.trials);
    cairo_set_line_width(cr, 1.5);
    Line(cr, x, s.Y(interval.low), x, s.Y(interval.high));
    Line(cr, x - 6, s.Y(interval.low), x + 6, s.Y(interval.low));
    Line(cr, x - 6, s.Y(interval.high), x + 6, s.Y(interval.high));
    cairo_arc(cr, x, s.Y(rate), 4.5, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  Grey(cr, 0.3);
  Text(cr, s.X((slot(0) + slot(4)) / 2), s.box.y0 + s.box.height + 36, "symbol at the answered place", 12, 0.5);
  Text(cr, s.X((slot(5) + slot(9)) / 2), s.box.y0 + s.box.height + 36, "answered place", 12, 0.5);
  Text(cr, s.X((slot(10) + slot(11)) / 2), s.box.y0 + s.box.height + 36, "answer time", 12, 0.5);
  // The group names already stand under the plot, so no numbers are drawn on the x axis.
  Axes(cr, s, false);
  using Mark = LegendEntry::Mark;
  Legend(cr, s.box.x0 + s.box.width - 290, s.box.y0 + 26,
         {{Mark::Dot, "hit rate, with its own 95 % interval"},
          {Mark::Dashed, "pooled hit rate of all trials, " + Number(std::round(pooled * 1000) / 1000)}});
}

void DrawChart(cairo_t* cr, ChartKind kind, const ReportFigures& figures) {
  switch (kind) {
    case ChartKind::Cumulative: return DrawCumulative(cr, figures);
    case ChartKind::Runs: return DrawRuns(cr, figures);
    case ChartKind::Breakdown: return DrawBreakdown(cr, figures);
  }
}

// Cairo calls this with successive pieces of the output, for both formats. The closure is the
// caller's string, which must outlive all writing by the surface.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Cairo and fontconfig keep font caches for the life of the program; they are handed back at its
// end, so that a leak checker sees only what the report itself would lose.
struct FontCaches {
  bool used = false;
  ~FontCaches() {
    if (!used) return;
    // Cairo's caches hold fontconfig objects, so they go before FcFini. No Cairo object may still
    // be alive at this point.
    cairo_debug_reset_static_data();
    FcFini();
  }
};
FontCaches fontCaches;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

}  // namespace

bool RenderChart(ChartKind kind, ChartFormat format, const ReportFigures& figures,
                 std::string& bytes, std::string& error) {
  // The output is appended piece by piece, so it must start empty. After a failure it may hold
  // part of a chart.
  bytes.clear();
  fontCaches.used = true;
  // 2 for a PNG, which makes the image 1800 by 1080 pixels.
  const double scale = format == ChartFormat::Png ? kChartPngWidth / kWidth : 1.0;
  Surface surface(format == ChartFormat::Png
                      ? cairo_image_surface_create(CAIRO_FORMAT_RGB24, kChartPngWidth,
                                                   static_cast<int>(kHeight * scale))
                      : cairo_svg_surface_create_for_stream(AppendBytes, &bytes, kWidth, kHeight),
                  cairo_surface_destroy);
  {
    // The inner scope destroys the context before the surface is encoded or finished.
    Context cr(cairo_create(surface.get()), cairo_destroy);
    cairo_scale(cr.get(), scale, scale);
    DrawChart(cr.get(), kind, figures);
    // Cairo keeps the first error and ignores later drawing calls, so one check covers the whole
    // chart, and also a surface that could not be created.
    if (const cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
      error = cairo_status_to_string(status);
      return false;
    }
  }
  if (format == ChartFormat::Png) {
    cairo_surface_flush(surface.get());
    if (cairo_surface_write_to_png_stream(surface.get(), AppendBytes, &bytes) !=
        CAIRO_STATUS_SUCCESS) {
      error = "the PNG could not be encoded";
      return false;
    }
  } else {
    // Finishing writes the rest of the SVG into bytes. Left to the surface's destructor, an error
    // in that step would come too late for the check below.
    cairo_surface_finish(surface.get());
  }
  if (const cairo_status_t status = cairo_surface_status(surface.get());
      status != CAIRO_STATUS_SUCCESS) {
    error = cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace morvane::report
