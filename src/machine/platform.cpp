// Start-up, modes, the drawing state and the keyboard, speaker, clock and random services.
// Lines, circles, fills, images and text are in draw.cpp, image.cpp and text.cpp.
#include "machine/platform.h"

#include <cassert>
#include <limits>

namespace morvane {

// Carries out the classic calls on state held here (framebuffer, mode, position, styles) and
// passes anything outside it to the Host. The start-up calls each ask the host to prepare one
// stage; a refusal leaves a code and a reason for GraphResult and GraphErrorMsg to report. Drawing
// changes only the framebuffer, and the host is handed the picture when ReadKey, Delay or
// CloseGraph presents it. Trace events tell the host of the calls in the order they happen.
int Platform::RegisterBGIdriver() {
  if (auto refusal = host_.Prepare(StartStage::Driver)) {
    hostReason_ = *refusal;
    graphResult_ = kGraphInvalidDriver;
    return kGraphInvalidDriver;
  }
  return 0;
}

// Success returns the font number itself, which is positive, so a caller can tell it from the
// negative failure code.
int Platform::RegisterBGIfont(int font) {
  assert(font == kTriplexFont || font == kSmallFont);
  if (auto refusal = host_.Prepare(StartStage::Font)) {
    hostReason_ = *refusal;
    graphResult_ = kGraphFontNotFound;
    return kGraphFontNotFound;
  }
  return font;
}

// A refusal returns before any drawing state changes, so graphicsOpen_ keeps its earlier value.
// `mode` is only read, never written back.
void Platform::InitGraph(int& /*driver*/, int& mode, std::string_view /*driverPath*/) {
  if (auto refusal = host_.Prepare(StartStage::Graphics)) {
    hostReason_ = *refusal;
    graphResult_ = kGraphNotDetected;
    return;
  }
  graphicsOpen_ = true;
  graphResult_ = kGraphOk;
  viewPort_ = ViewPort{};
  textStyle_ = TextStyle{};
  fillStyle_ = FillStyle{};
  // Set directly rather than through SetBkColor, so start-up traces a mode event but no background
  // event.
  backColour_ = 0;
  SetGraphMode(mode);
}

// A caller that needs the code twice must keep it: a second call gives kGraphOk unless another
// start-up call has failed in between.
int Platform::GraphResult() {
  // Reading the result resets it, as the classic library does.
  const int result = graphResult_;
  graphResult_ = kGraphOk;
  return result;
}

// hostReason_ outlives GraphResult's reset, so the message can still be asked for after the code
// was read. It holds the latest refusal only, whichever stage that came from.
std::string Platform::GraphErrorMsg(int code) const {
  switch (code) {
    case kGraphOk:
      return "No error";
    case kGraphNotDetected:
      return hostReason_.empty() ? "Graphics hardware not detected" : hostReason_;
    case kGraphInvalidDriver:
      return hostReason_.empty() ? "Invalid graphics driver" : hostReason_;
    case kGraphFontNotFound:
      return hostReason_.empty() ? "Font file not found" : hostReason_;
    default:
      return "Graphics error (" + std::to_string(code) + ")";
  }
}

void Platform::SetGraphMode(int mode) {
  graphMode_ = mode;
  Trace(TraceKind::Mode, {mode});
  screen_.Fill(0);
  posX_ = 0;
  posY_ = 0;
}

void Platform::CloseGraph() {
  if (!graphicsOpen_) return;
  // Must come before graphicsOpen_ is cleared, because Present does nothing once graphics is
  // closed.
  Present();  // hosts keep the screen as it stood at the end
  graphicsOpen_ = false;
  host_.ToneOff();
  host_.CloseScreen();
}

void Platform::RestoreCrtMode() {
  // The text screen is what the host shows once graphics is closed.
}

// No pixel changes: pixels of value 0 take the new colour at the next Present. The number is kept
// whole and masked by PaletteFor, so 20 shows as colour 4.
void Platform::SetBkColor(int colour) {
  backColour_ = colour;
  Trace(TraceKind::BkColor, {colour});
}

// The edges are inclusive screen coordinates. Drawing positions count from the left and top edges,
// so with left = 10 a pixel at x = 5 lands in column 15.
void Platform::SetViewPort(int left, int top, int right, int bottom, bool clip) {
  assert(left >= 0 && top >= 0 && right <= GetMaxX() && bottom <= GetMaxY());
  viewPort_ = ViewPort{left, top, right, bottom, clip};
  posX_ = 0;
  posY_ = 0;
}

void Platform::WriteTextLine(std::string_view line) {
  Trace(TraceKind::TextScreen, {}, line);
  host_.WriteTextLine(line);
}

void Platform::NoteChainProblem(std::string_view problem) { Trace(TraceKind::Chain, {}, problem); }

void Platform::ClearDevice() {
  Trace(TraceKind::Clear, {});
  screen_.Fill(0);
  posX_ = 0;
  posY_ = 0;
}

void Platform::MoveTo(int x, int y) {
  posX_ = x;
  posY_ = y;
}

void Platform::SetFillStyle(int pattern, int colour) {
  assert(pattern == kSolidFill || pattern == kBackSlashHatch);
  fillStyle_ = FillStyle{pattern, colour};
}

void Platform::PutPixel(int x, int y, int colour) {
  const int sx = x + viewPort_.left;
  const int sy = y + viewPort_.top;
  if (viewPort_.clip && (sx > viewPort_.right || sy > viewPort_.bottom)) return;
  // Applies even with viewport clipping off, so Set only gets coordinates inside the framebuffer.
  if (!Framebuffer::Contains(sx, sy)) return;
  // Keeps the low two bits, as pixels index a four-colour palette: 5 is stored as 1.
  screen_.Set(sx, sy, static_cast<std::uint8_t>(colour & 3));
}

std::uint8_t Platform::ReadKey() {
  // Shows what was drawn since the last Present, so that a prompt is visible before the wait
  // blocks.
  Present();
  const std::uint8_t key = host_.WaitKey();
  Trace(TraceKind::Key, {key});
  return key;
}

void Platform::Sound(int hz) {
  Trace(TraceKind::Sound, {hz});
  host_.ToneOn(hz);
}

void Platform::NoSound() {
  Trace(TraceKind::NoSound, {});
  host_.ToneOff();
}

// If the clock reads 1000, Delay(50) sleeps until 1050 even when presenting took 20 ms of that.
void Platform::Delay(int ms) {
  Trace(TraceKind::Delay, {ms});
  // The wait counts from the call: the time taken to show the screen is part of it.
  const Millis deadline = host_.Now() + ms;
  Present();
  host_.SleepUntil(deadline);
}

// All four parts come from one reading, so they belong to the same moment; a separate GetDate call
// may already fall on the next day.
void Platform::GetTime(int& hour, int& minute, int& second, int& hundredths) {
  const ClockReading now = host_.LocalTime();
  hour = now.hour;
  minute = now.minute;
  second = now.second;
  hundredths = now.hundredths;
}

Millis Platform::SteadyMillis() { return host_.Now(); }

void Platform::GetDate(int& year, int& month, int& day, int& dayOfWeek) {
  const ClockReading now = host_.LocalTime();
  year = now.year;
  month = now.month;
  day = now.day;
  dayOfWeek = now.dayOfWeek;
}

void Platform::Randomize() {
  // The host's entropy mixed with the clock: two seeds taken within one clock tick still differ.
  const ClockReading now = host_.LocalTime();
  // Hundredths of a second since midnight: 01:02:03.04 gives 3723 * 100 + 4 = 372304. A full day
  // stays below 8,640,000, so the cast to 32 bits loses nothing.
  const std::uint64_t clock =
      ((static_cast<std::uint64_t>(now.hour) * 60 + static_cast<std::uint64_t>(now.minute)) * 60 +
       static_cast<std::uint64_t>(now.second)) * 100 + static_cast<std::uint64_t>(now.hundredths);
  std::seed_seq seq{static_cast<std::uint32_t>(host_.Entropy()),
                    static_cast<std::uint32_t>(host_.Entropy() >> 32),
                    static_cast<std::uint32_t>(clock),
                    static_cast<std::uint32_t>(host_.Now())};
  // Until this runs the generator has its fixed seed 0, and Random gives the same sequence in
  // every run.
  random_.seed(seq);
}

int Platform::Random(int n) {
  assert(n > 0);
  // Rejection sampling: draws above the largest multiple of n are thrown back.
  const std::uint64_t range = static_cast<std::uint64_t>(n);
  // The limit is a multiple of n, so each remainder is equally likely below it. For n = 10 the
  // largest 64-bit value ends in 5, and the limit is that value less 5.
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                              std::numeric_limits<std::uint64_t>::max() % range;
  std::uint64_t draw = random_();
  while (draw >= limit) draw = random_();
  return static_cast<int>(draw % range);
}

void Platform::Trace(TraceKind kind, std::initializer_list<int> args, std::string_view text) {
  TraceEvent event{kind};
  for (int value : args) event.args[event.argCount++] = value;
  event.text = text;
  host_.Trace(event);
}

void Platform::TraceText(int x, std::string_view text, TextInk ink) {
  TraceEvent event{TraceKind::Text};
  event.args[0] = x;
  // OutText moves only posX_, so posY_ is still the starting row here, while the starting x has to
  // be passed in.
  event.args[1] = posY_;
  event.argCount = 2;
  event.text = text;
  event.ink = ink;
  host_.Trace(event);
}

// Does nothing while graphics is closed, so ReadKey and Delay also work on the text screen. The
// palette is worked out at each call, from the current mode and background.
void Platform::Present() {
  if (graphicsOpen_) host_.Present(screen_, CurrentPalette());
}

}  // namespace morvane
