// A do-nothing host that keeps the traced events, and ASCII-art helpers, for the pixel tests of
// the drawing primitives and images. Art uses '.' for colour 0, '1' and '2', '#' for colour 3.
#pragma once

#include <cassert>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"

namespace morvane::drawing_test {

class QuietHost final : public Host {
 public:
  std::optional<std::string> Prepare(StartStage) override { return std::nullopt; }
  void CloseScreen() override {}
  void WriteTextLine(std::string_view) override {}
  void Present(const Framebuffer&, const Palette&) override {}
  std::uint8_t WaitKey() override { return 'q'; }
  void ToneOn(int) override {}
  void ToneOff() override {}
  void SleepUntil(Millis) override {}
  Millis Now() override { return 0; }
  ClockReading LocalTime() override { return {}; }
  std::uint64_t Entropy() override { return 0; }
  void Trace(const TraceEvent& event) override { events.push_back(event); }

  std::vector<TraceEvent> events;
};

// A platform with graphics open on a blank screen.
struct DrawingFixture {
  DrawingFixture() {
    int driver = 0;
    int mode = 1;
    platform.InitGraph(driver, mode, "");
    assert(platform.GraphResult() == kGraphOk);
    host.events.clear();
  }
  QuietHost host;
  Platform platform{host};
};

[[nodiscard]] inline int ColourOf(char c) {
  switch (c) {
    case '.':
      return 0;
    case '1':
      return 1;
    case '2':
      return 2;
    case '#':
      return 3;
  }
  assert(false && "art uses . 1 2 #");
  return 0;
}

[[nodiscard]] inline char CharOf(int colour) { return ".12#"[colour & 3]; }

// Paints the art with its top-left at (x, y).
inline void Paint(Platform& platform, int x, int y, const std::vector<std::string>& art) {
  for (std::size_t row = 0; row < art.size(); ++row) {
    for (std::size_t column = 0; column < art[row].size(); ++column) {
      platform.PutPixel(x + static_cast<int>(column), y + static_cast<int>(row),
                        ColourOf(art[row][column]));
    }
  }
}

// The w x h rectangle at (x, y) as art.
[[nodiscard]] inline std::vector<std::string> Capture(const Platform& platform, int x, int y, int w,
                                                      int h) {
  std::vector<std::string> art;
  for (int row = 0; row < h; ++row) {
    std::string line;
    for (int column = 0; column < w; ++column) {
      line += CharOf(platform.GetPixel(x + column, y + row));
    }
    art.push_back(line);
  }
  return art;
}

}  // namespace morvane::drawing_test
