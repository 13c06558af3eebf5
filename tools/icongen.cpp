// icongen: the program's icon, drawn from one of its own card symbols by the program's code,
// written as PNGs at the desktop's sizes and as an SVG, into a hicolor icon folder.
// Usage: icongen OUTDIR   (writes OUTDIR/hicolor/NxN/apps/morvane.png and scalable/apps/morvane.svg)
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/palette.h"
#include "machine/platform.h"
#include "symbols/symbols.h"

namespace {

using namespace morvane;

// The sizes the freedesktop icon theme looks for, from the panel's to the launcher's.
constexpr std::array<int, 8> kSizes = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr int kDesignBox = 50;
constexpr double kPi = std::numbers::pi;
constexpr TargetSymbol kIconSymbol = TargetSymbol::YinYang;

// A host that shows, plays and waits for nothing: the symbol is drawn and read back.
class DrawingOnlyHost : public Host {
 public:
  std::optional<std::string> Prepare(StartStage) override { return std::nullopt; }
  void CloseScreen() override {}
  void WriteTextLine(std::string_view) override {}
  void Present(const Framebuffer&, const Palette&) override {}
  std::uint8_t WaitKey() override { return 0; }
  void ToneOn(int) override {}
  void ToneOff() override {}
  void SleepUntil(Millis) override {}
  Millis Now() override { return 0; }
  ClockReading LocalTime() override { return {}; }
  std::uint64_t Entropy() override { return 1; }
};

// The symbol's pixels in its design box, as the program draws them at full size.
struct SymbolPixels {
  std::array<std::array<bool, kDesignBox>, kDesignBox> on{};
  int left = kDesignBox, top = kDesignBox, right = -1, bottom = -1;  // the inked bounds
};

SymbolPixels DrawnSymbol() {
  DrawingOnlyHost host;
  Platform platform(host);
  int driver = 1, mode = 1;
  platform.InitGraph(driver, mode, "");
  platform.SetFillStyle(1, 3);
  DrawSymbol(platform, static_cast<int>(kIconSymbol), 0, 0, 1.0);
  SymbolPixels pixels;
  for (int y = 0; y < kDesignBox; ++y) {
    for (int x = 0; x < kDesignBox; ++x) {
      if (platform.GetPixel(x, y) != 3) continue;
      pixels.on[y][x] = true;
      pixels.left = std::min(pixels.left, x);
      pixels.right = std::max(pixels.right, x);
      pixels.top = std::min(pixels.top, y);
      pixels.bottom = std::max(pixels.bottom, y);
    }
  }
  return pixels;
}

void SetColour(cairo_t* cr, Rgb colour) {
  cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
}

// The icon on a size x size canvas: the title screen's blue card with a light frame, and the
// symbol's pixels as squares, centred and filled as one path so that no seam shows.
void PaintIcon(cairo_t* cr, double size, const SymbolPixels& pixels) {
  const Palette palette = PaletteFor(1, 1);
  const double margin = size / 16.0;
  const double radius = size / 8.0;
  const double inner = size - 2 * margin;
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - margin - radius, margin + radius, radius, -kPi / 2, 0);
  cairo_arc(cr, size - margin - radius, size - margin - radius, radius, 0, kPi / 2);
  cairo_arc(cr, margin + radius, size - margin - radius, radius, kPi / 2, kPi);
  cairo_arc(cr, margin + radius, margin + radius, radius, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
  SetColour(cr, palette[0]);
  cairo_fill_preserve(cr);
  SetColour(cr, palette[3]);
  cairo_set_line_width(cr, std::max(1.0, size / 48.0));
  cairo_stroke(cr);

  const int width = pixels.right - pixels.left + 1;
  const int height = pixels.bottom - pixels.top + 1;
  // The screen's pixels are a little taller than wide (4:3 over 320 x 200).
  const double aspect = 1.2;
  const double cell = inner * 0.78 / std::max(width * 1.0, height * aspect);
  const double originX = (size - width * cell) / 2;
  const double originY = (size - height * cell * aspect) / 2;
  for (int y = pixels.top; y <= pixels.bottom; ++y) {
    for (int x = pixels.left; x <= pixels.right; ++x) {
      if (!pixels.on[y][x]) continue;
      int run = x;
      while (run + 1 <= pixels.right && pixels.on[y][run + 1]) ++run;
      cairo_rectangle(cr, originX + (x - pixels.left) * cell,
                      originY + (y - pixels.top) * cell * aspect, (run - x + 1) * cell,
                      cell * aspect);
      x = run;
    }
  }
  SetColour(cr, palette[3]);
  cairo_fill(cr);
}

bool WritePngIcon(const std::filesystem::path& file, int size, const SymbolPixels& pixels) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  PaintIcon(cr, size, pixels);
  cairo_destroy(cr);
  const bool written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

bool WriteSvgIcon(const std::filesystem::path& file, const SymbolPixels& pixels) {
  constexpr double kSize = 256;
  cairo_surface_t* surface = cairo_svg_surface_create(file.c_str(), kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  PaintIcon(cr, kSize, pixels);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool written = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icongen OUTDIR\n");
    return 2;
  }
  const SymbolPixels pixels = DrawnSymbol();
  if (pixels.right < 0) {
    std::fprintf(stderr, "icongen: the symbol drew nothing\n");
    return 1;
  }
  const std::filesystem::path theme = std::filesystem::path(argv[1]) / "hicolor";
  std::error_code error;
  for (const int size : kSizes) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path folder = theme / name / "apps";
    std::filesystem::create_directories(folder, error);
    if (error || !WritePngIcon(folder / "morvane.png", size, pixels)) {
      std::fprintf(stderr, "icongen: cannot write %s/morvane.png\n", folder.c_str());
      return 1;
    }
  }
  const std::filesystem::path scalable = theme / "scalable" / "apps";
  std::filesystem::create_directories(scalable, error);
  if (error || !WriteSvgIcon(scalable / "morvane.svg", pixels)) {
    std::fprintf(stderr, "icongen: cannot write %s/morvane.svg\n", scalable.c_str());
    return 1;
  }
  return 0;
}
