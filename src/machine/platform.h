// The classic graphics, keyboard, speaker, clock and random services, under their classic names,
// drawn into a framebuffer and served by a Host. Screens know only this class.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "machine/framebuffer.h"
#include "machine/host.h"
#include "machine/image.h"
#include "machine/palette.h"

namespace morvane {

inline constexpr int kDefaultFont = 0;
inline constexpr int kTriplexFont = 1;
inline constexpr int kSmallFont = 2;
inline constexpr int kSolidFill = 1;
inline constexpr int kBackSlashHatch = 6;

// GraphResult codes.
inline constexpr int kGraphOk = 0;
inline constexpr int kGraphNotDetected = -2;
inline constexpr int kGraphInvalidDriver = -4;
inline constexpr int kGraphFontNotFound = -8;

struct TextStyle {
  int font = kDefaultFont;  // in force before any SetTextStyle
  int multX = 1, divX = 1, multY = 1, divY = 1;
};

struct FillStyle {
  int pattern = kSolidFill;
  int colour = 3;
};

// Two points as the classic calls take them, (x1, y1) and (x2, y2): the ends of a line, or the
// opposite corners of a rectangle or of a screen cut for GetImage.
struct Corners {
  int x1, y1, x2, y2;
};

struct ViewPort {
  int left = 0, top = 0, right = kScreenWidth - 1, bottom = kScreenHeight - 1;
  bool clip = true;
};

class Platform {
 public:
  explicit Platform(Host& host) : host_(host) {}
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // --- Start-up and modes -------------------------------------------------------------------
  // Negative on failure (GraphResult then tells why).
  [[nodiscard]] int RegisterBGIdriver();
  [[nodiscard]] int RegisterBGIfont(int font);
  // Brings up the graphics screen in `mode`; GraphResult is 0 on success.
  void InitGraph(int& driver, int& mode, std::string_view driverPath);
  [[nodiscard]] int GraphResult();
  [[nodiscard]] std::string GraphErrorMsg(int code) const;
  // Clears the screen and selects the mode's palette.
  void SetGraphMode(int mode);
  void CloseGraph();
  void RestoreCrtMode();
  [[nodiscard]] bool GraphicsOpen() const { return graphicsOpen_; }
  [[nodiscard]] static constexpr int GetMaxX() { return kScreenWidth - 1; }
  [[nodiscard]] static constexpr int GetMaxY() { return kScreenHeight - 1; }
  [[nodiscard]] static constexpr int GetMaxColor() { return 3; }
  void SetBkColor(int colour);
  void SetViewPort(int left, int top, int right, int bottom, bool clip);

  // One line on the text screen.
  void WriteTextLine(std::string_view line);

  // Tells the host that a trial's line was kept but its chain line was not made: `problem` is a
  // word ("failed", "broken") and the chain file's name. The screen is left as it is.
  void NoteChainProblem(std::string_view problem);

  // --- Drawing --------------------------------------------------------------------------------
  void ClearDevice();
  void MoveTo(int x, int y);
  [[nodiscard]] int GetX() const { return posX_; }
  [[nodiscard]] int GetY() const { return posY_; }
  // Draws s in the current style with its top-left at the current position, then moves right.
  void OutText(std::string_view s);
  // Width in pixels OutText would advance for s.
  [[nodiscard]] int TextWidth(std::string_view s) const;
  void SetTextStyle(int font, int direction, int charSize);
  void SetUserCharSize(int multX, int divX, int multY, int divY);
  void Line(int x1, int y1, int x2, int y2);
  void Circle(int x, int y, int radius);
  void Arc(int x, int y, int startAngle, int endAngle, int radius);
  void SetFillStyle(int pattern, int colour);
  void FloodFill(int x, int y, int border);
  [[nodiscard]] static std::size_t ImageSize(int x1, int y1, int x2, int y2);
  void GetImage(int x1, int y1, int x2, int y2, Image& image) const;
  void PutImage(int x, int y, const Image& image, PutMode mode);

  // --- Keyboard, speaker, clock, random -----------------------------------------------------
  // Waits for a key; a special key gives 0, then its code on the next call.
  [[nodiscard]] std::uint8_t ReadKey();
  void Sound(int hz);
  void NoSound();
  void Delay(int ms);
  void GetTime(int& hour, int& minute, int& second, int& hundredths);
  // Milliseconds on the host's steady clock, which setting the time of day or a change to or
  // from summer time never moves (GetTime follows both).
  [[nodiscard]] Millis SteadyMillis();
  void GetDate(int& year, int& month, int& day, int& dayOfWeek);
  void Randomize();
  // Uniform in 0..n-1, without modulo bias; n must be positive.
  [[nodiscard]] int Random(int n);

  // --- For hosts and tests ----------------------------------------------------------------------
  [[nodiscard]] const Framebuffer& Screen() const { return screen_; }
  [[nodiscard]] Palette CurrentPalette() const { return PaletteFor(graphMode_, backColour_); }
  [[nodiscard]] const FillStyle& CurrentFillStyle() const { return fillStyle_; }
  [[nodiscard]] int GetPixel(int x, int y) const { return screen_.At(x, y); }
  // The one pixel-write point: clips to the viewport.
  void PutPixel(int x, int y, int colour);

 private:
  void Trace(TraceKind kind, std::initializer_list<int> args, std::string_view text = {});
  // The text event of an OutText that started at x on the current row.
  void TraceText(int x, std::string_view text, TextInk ink);
  void Present();
  void DrawEllipseArc(int cx, int cy, int startAngle, int endAngle, int rx, int ry);

  Host& host_;
  Framebuffer screen_;
  bool graphicsOpen_ = false;
  int graphResult_ = kGraphOk;
  std::string hostReason_;
  int graphMode_ = 1;
  int backColour_ = 0;
  int posX_ = 0, posY_ = 0;
  TextStyle textStyle_;
  FillStyle fillStyle_;
  ViewPort viewPort_;
  std::mt19937_64 random_{0};
};

}  // namespace morvane
