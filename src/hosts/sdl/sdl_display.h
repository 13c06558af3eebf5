// The window that shows the 320 x 200 screen at the 4:3 shape of the original monitor, with
// sharp even pixels at any size (whole-number nearest-neighbour, then filtered to the window).
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/framebuffer.h"
#include "machine/palette.h"
#include "hosts/sdl/sharp_scaler.h"

namespace morvane::sdl {

// Where the 4:3 picture stands in an output of width x height: as large as fits, centred,
// black bars on the two sides that are left over.
[[nodiscard]] SDL_Rect PictureRect(int width, int height);

class SdlDisplay {
 public:
  SdlDisplay() = default;
  SdlDisplay(const SdlDisplay&) = delete;
  SdlDisplay& operator=(const SdlDisplay&) = delete;
  ~SdlDisplay() { Close(); }

  // Opens the window titled "MORVANE" at the largest whole multiple of 320 x 240 that fits the
  // desktop comfortably. Returns nothing on success, otherwise SDL's reason; a video driver
  // that shows nothing (offscreen, dummy) counts as no display.
  [[nodiscard]] std::optional<std::string> Open();
  void Close();
  // Forgets the window without a word to the display, for a display that is gone: whatever is
  // said to it now may never return.
  void Abandon();
  [[nodiscard]] bool IsOpen() const { return window_ != nullptr; }
  [[nodiscard]] SDL_Window* Window() const { return window_; }

  // Shows `screen` in `palette` unless that is already what the window shows.
  void Show(const Framebuffer& screen, const Palette& palette);

  // Notes a window event (exposed, resized, ...) or a lost render target that asks for the
  // picture to be drawn again; DrawIfNeeded then draws it once for a whole batch of events.
  void HandleWindowEvent(const SDL_WindowEvent& event);
  void HandleRenderReset();
  void DrawIfNeeded();

  // Desktop full screen on or off.
  void ToggleFullScreen();

 private:
  // Where the picture is scaled: by the graphics card in two passes, or (when the card draws in
  // software, as under a virtual display or a remote desktop) on the CPU, once for the rows of
  // a new screen that changed, straight into the window's own pixels.
  enum class Scaling { kGraphicsCard, kProcessor };

  [[nodiscard]] bool CreateRenderer();
  [[nodiscard]] bool PrepareCard();
  void Draw();
  void DrawByCard(int width, int height);
  void DrawHere();
  void PutRows(SDL_Surface* surface, const SDL_Rect& picture,
               const std::array<std::uint32_t, 4>& colours, SharpScaler::Rows rows);
  bool PrepareScaledTexture(int scaleX, int scaleY);

  SDL_Window* window_ = nullptr;
  Scaling scaling_ = Scaling::kGraphicsCard;
  bool needsDraw_ = false;
  bool shown_ = false;  // screen_ and palette_ are what the window is to show
  Framebuffer screen_;
  Palette palette_{};

  // Scaled by the card.
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* screenTexture_ = nullptr;  // 320 x 200, read nearest-neighbour
  SDL_Texture* scaledTexture_ = nullptr;  // whole-number multiple, read filtered
  int scaledX_ = 0, scaledY_ = 0;         // the multiple scaledTexture_ holds
  bool scaledValid_ = false;              // scaledTexture_ holds the current screen

  // Scaled here: what the window's pixels hold, so that a new screen rescales only the rows
  // that changed.
  SharpScaler scaler_;
  SDL_Surface* drawnSurface_ = nullptr;
  int drawnWidth_ = 0, drawnHeight_ = 0;
  bool drawnValid_ = false;
  bool exposed_ = false;  // the display lost the window's contents: all of it goes again
  Framebuffer drawnScreen_;
  Palette drawnPalette_{};
  std::vector<std::uint32_t> converted_;  // the picture, for a window of another pixel format
  std::vector<SharpScaler::Rows> bands_;  // the picture rows to draw anew, and where they go
  std::vector<SDL_Rect> rects_;
};

}  // namespace morvane::sdl
