// The window that shows the 320 x 200 screen at the 4:3 shape of the original monitor, with
// sharp even pixels at any size (whole-number nearest-neighbour, then filtered to the window).
#include "hosts/sdl/sdl_display.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <SDL_opengl.h>

#include "hosts/sdl/timing_log.h"

namespace morvane::sdl {
namespace {

// The original monitor showed the 320 x 200 screen at 4:3: each pixel 6/5 as tall as wide.
constexpr int kShapeWidth = 4;
constexpr int kShapeHeight = 3;
constexpr int kBaseWidth = 320;   // one whole multiple of the 4:3 picture
constexpr int kBaseHeight = 240;
// Room left around the opening window for its frame, title bar and the desktop's panels.
constexpr int kDesktopMarginX = 32;
constexpr int kDesktopMarginY = 64;

constexpr const char* kNoDisplay = "No available video device";
// Changed bands of the picture this close together are scaled and sent as one.
constexpr int kBandsJoinedWithin = 8;

std::uint32_t Argb(const Rgb& colour) {
  return 0xFF000000u | (std::uint32_t{colour.r} << 16) | (std::uint32_t{colour.g} << 8) |
         std::uint32_t{colour.b};
}

// Whether the renderer's graphics card is Mesa's (or another) drawing in software, as under a
// virtual display or a remote desktop without a GPU.
bool DrawsInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;  // opengl, opengles2
  // The renderer's context is current: its card names itself.
  using GetString = const GLubyte*(APIENTRY*)(GLenum);
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return false;
  const auto* name = reinterpret_cast<const char*>(getString(GL_RENDERER));
  if (name == nullptr) return false;
  const std::string_view card = name;
  for (const std::string_view software : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"}) {
    if (card.find(software) != std::string_view::npos) return true;
  }
  return false;
}

// The whole multiple of 320 x 240 the window opens at.
int OpeningScale() {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 2;
  const int byWidth = (usable.w - kDesktopMarginX) / kBaseWidth;
  const int byHeight = (usable.h - kDesktopMarginY) / kBaseHeight;
  return std::max(1, std::min(byWidth, byHeight));
}

}  // namespace

SDL_Rect PictureRect(int width, int height) {
  SDL_Rect rect{0, 0, width, height};
  if (width * kShapeHeight > height * kShapeWidth) {
    rect.w = height * kShapeWidth / kShapeHeight;
    rect.x = (width - rect.w) / 2;
  } else {
    rect.h = width * kShapeHeight / kShapeWidth;
    rect.y = (height - rect.h) / 2;
  }
  return rect;
}

std::optional<std::string> SdlDisplay::Open() {
  if (IsOpen()) return std::nullopt;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::string(SDL_GetError());
  // Without a display SDL falls back to drivers that show nothing; the person would face a
  // program that runs unseen, so that is no display at all.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 ||
      std::strcmp(driver, "dummy") == 0) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return std::string(kNoDisplay);
  }
  const int scale = OpeningScale();
  window_ = SDL_CreateWindow("MORVANE", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             kBaseWidth * scale, kBaseHeight * scale,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_ == nullptr) {
    std::string reason = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return reason;
  }
  SDL_SetWindowMinimumSize(window_, kBaseWidth, kBaseHeight);
  if (!CreateRenderer()) {
    std::string reason = SDL_GetError();
    Close();
    return reason;
  }
  // Black until the program first shows its screen, rather than whatever the window held.
  if (renderer_ != nullptr) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
  } else if (SDL_Surface* surface = SDL_GetWindowSurface(window_)) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_UpdateWindowSurface(window_);
  }
  return std::nullopt;
}

bool SdlDisplay::CreateRenderer() {
  // Frames are drawn only when something changed, so no vertical sync: it would only add up
  // to a frame of delay between a key and its answer.
  renderer_ =
      SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  if (renderer_ != nullptr && !DrawsInSoftware(renderer_)) return PrepareCard();
  // Each pass of a card drawing in software costs a whole window of CPU work, and so does each
  // texture it is handed; the window's own pixels (shared memory with the X server) take a
  // picture scaled here in one copy. That is also the way without any renderer.
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  renderer_ = nullptr;
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_GetWindowSurface(window_) != nullptr) {
    scaling_ = Scaling::kProcessor;
    drawnValid_ = false;
    LogTiming("scaling", 1);
    return true;
  }
  // A video driver with no window pixels of its own: the card it is, slow or not.
  renderer_ =
      SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  return renderer_ != nullptr && PrepareCard();
}

bool SdlDisplay::PrepareCard() {
  screenTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight);
  if (screenTexture_ == nullptr) return false;
  SDL_SetTextureScaleMode(screenTexture_, SDL_ScaleModeNearest);
  scaling_ = Scaling::kGraphicsCard;
  LogTiming("scaling", 0);
  return true;
}

void SdlDisplay::Abandon() {
  scaledTexture_ = screenTexture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
}

void SdlDisplay::Close() {
  if (scaledTexture_ != nullptr) SDL_DestroyTexture(scaledTexture_);
  if (screenTexture_ != nullptr) SDL_DestroyTexture(screenTexture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) {
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  scaledTexture_ = screenTexture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  scaledX_ = scaledY_ = 0;
  scaledValid_ = shown_ = needsDraw_ = false;
  scaling_ = Scaling::kGraphicsCard;
  drawnSurface_ = nullptr;
  drawnValid_ = exposed_ = false;
}

void SdlDisplay::Show(const Framebuffer& screen, const Palette& palette) {
  if (!IsOpen()) return;
  if (shown_ && !needsDraw_ && screen == screen_ && palette == palette_) return;
  screen_ = screen;
  palette_ = palette;
  shown_ = true;
  scaledValid_ = false;
  Draw();
}

void SdlDisplay::HandleWindowEvent(const SDL_WindowEvent& event) {
  switch (event.event) {
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESTORED:
      needsDraw_ = true;
      exposed_ = true;
      break;
    default:
      break;
  }
}

void SdlDisplay::HandleRenderReset() {
  scaledValid_ = false;
  drawnValid_ = false;
  needsDraw_ = true;
}

void SdlDisplay::DrawIfNeeded() {
  if (needsDraw_ && shown_) Draw();
}

void SdlDisplay::ToggleFullScreen() {
  if (!IsOpen()) return;
  const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  // The machine had no mouse: full screen shows no pointer over the picture.
  SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
  LogTiming("full-screen", full ? 0 : 1);
  needsDraw_ = true;
  exposed_ = true;
}

bool SdlDisplay::PrepareScaledTexture(int scaleX, int scaleY) {
  if (scaledTexture_ != nullptr && scaledX_ == scaleX && scaledY_ == scaleY) return true;
  if (scaledTexture_ != nullptr) SDL_DestroyTexture(scaledTexture_);
  scaledTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_TARGET, kScreenWidth * scaleX,
                                     kScreenHeight * scaleY);
  scaledX_ = scaleX;
  scaledY_ = scaleY;
  scaledValid_ = false;
  if (scaledTexture_ == nullptr) return false;
  SDL_SetTextureScaleMode(scaledTexture_, SDL_ScaleModeLinear);
  return true;
}

void SdlDisplay::DrawByCard(int width, int height) {
  const SDL_Rect picture = PictureRect(width, height);

  // The screen in its colours, 320 x 200.
  void* pixels = nullptr;
  int pitch = 0;
  if (!scaledValid_ && SDL_LockTexture(screenTexture_, nullptr, &pixels, &pitch) == 0) {
    const std::uint32_t colours[4] = {Argb(palette_[0]), Argb(palette_[1]), Argb(palette_[2]),
                                      Argb(palette_[3])};
    const std::uint8_t* source = screen_.Pixels().data();
    for (int y = 0; y < kScreenHeight; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
      for (int x = 0; x < kScreenWidth; ++x) row[x] = colours[*source++];
    }
    SDL_UnlockTexture(screenTexture_);
  }

  // Sharp pixels at any size: blown up by whole numbers with no filtering to at least the
  // picture's size, then filtered down to it, so every pixel is equally wide and only its
  // edges are blended.
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer_, &info);
  int scaleX = SharpMultiple(picture.w, kScreenWidth);
  int scaleY = SharpMultiple(picture.h, kScreenHeight);
  if (info.max_texture_width > 0) scaleX = std::min(scaleX, info.max_texture_width / kScreenWidth);
  if (info.max_texture_height > 0) {
    scaleY = std::min(scaleY, info.max_texture_height / kScreenHeight);
  }
  SDL_Texture* source = screenTexture_;
  if ((info.flags & SDL_RENDERER_TARGETTEXTURE) != 0 && PrepareScaledTexture(scaleX, scaleY)) {
    if (!scaledValid_) {
      SDL_SetRenderTarget(renderer_, scaledTexture_);
      SDL_RenderCopy(renderer_, screenTexture_, nullptr, nullptr);
      SDL_SetRenderTarget(renderer_, nullptr);
      scaledValid_ = true;
    }
    source = scaledTexture_;
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, source, nullptr, &picture);
  SDL_RenderPresent(renderer_);
}

void SdlDisplay::DrawHere() {
  // A resized window has new pixels (perhaps at the old address): all is drawn anew.
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return;
  const SDL_Rect picture = PictureRect(surface->w, surface->h);
  const bool whole = !drawnValid_ || surface != drawnSurface_ || surface->w != drawnWidth_ ||
                     surface->h != drawnHeight_;
  if (whole) {
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    scaler_.Prepare(picture.w, picture.h);
  }
  // The runs of screen rows that changed since the window's pixels were drawn, as the bands of
  // picture rows that show them (bands that touch or nearly do go as one).
  const bool all = whole || palette_ != drawnPalette_;
  const auto rowDiffers = [&](int y) {
    const auto offset = static_cast<std::size_t>(y) * kScreenWidth;
    return all || std::memcmp(screen_.Pixels().data() + offset,
                              drawnScreen_.Pixels().data() + offset, kScreenWidth) != 0;
  };
  bands_.clear();
  for (int y = 0; y < kScreenHeight;) {
    if (!rowDiffers(y)) {
      ++y;
      continue;
    }
    const int first = y;
    while (y < kScreenHeight && rowDiffers(y)) ++y;
    const SharpScaler::Rows rows = scaler_.RowsShowing(first, y - 1);
    if (!bands_.empty() && rows.first <= bands_.back().end + kBandsJoinedWithin) {
      bands_.back().end = rows.end;
    } else {
      bands_.push_back(rows);
    }
  }
  const std::array<std::uint32_t, 4> colours = {Argb(palette_[0]), Argb(palette_[1]),
                                                Argb(palette_[2]), Argb(palette_[3])};
  rects_.clear();
  for (const SharpScaler::Rows& rows : bands_) {
    PutRows(surface, picture, colours, rows);
    rects_.push_back(SDL_Rect{picture.x, picture.y + rows.first, picture.w, rows.end - rows.first});
  }
  drawnSurface_ = surface;
  drawnWidth_ = surface->w;
  drawnHeight_ = surface->h;
  drawnValid_ = true;
  drawnScreen_ = screen_;
  drawnPalette_ = palette_;
  // Only the changed bands go to the display; an exposed or new window gets all of it.
  if (whole || exposed_) {
    SDL_UpdateWindowSurface(window_);
  } else if (!rects_.empty()) {
    SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
  }
  exposed_ = false;
}

void SdlDisplay::PutRows(SDL_Surface* surface, const SDL_Rect& picture,
                         const std::array<std::uint32_t, 4>& colours, SharpScaler::Rows rows) {
  const Uint32 format = surface->format->format;
  if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    auto* origin = static_cast<std::uint8_t*>(surface->pixels) + picture.y * surface->pitch +
                   picture.x * 4;
    scaler_.Scale(screen_, colours, rows, reinterpret_cast<std::uint32_t*>(origin),
                  surface->pitch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    return;
  }
  // Another pixel format: scaled beside the window, then converted onto it.
  converted_.resize(static_cast<std::size_t>(picture.w) * static_cast<std::size_t>(picture.h));
  const int pitch = picture.w * 4;
  scaler_.Scale(screen_, colours, rows, converted_.data(), pitch);
  SDL_Surface* band = SDL_CreateRGBSurfaceWithFormatFrom(
      converted_.data() + static_cast<std::size_t>(rows.first) * picture.w, picture.w,
      rows.end - rows.first, 32, pitch, SDL_PIXELFORMAT_ARGB8888);
  if (band == nullptr) return;
  SDL_Rect at{picture.x, picture.y + rows.first, picture.w, rows.end - rows.first};
  SDL_BlitSurface(band, nullptr, surface, &at);
  SDL_FreeSurface(band);
}

void SdlDisplay::Draw() {
  const std::int64_t began = TimingLogOn() ? WallMicros() : 0;
  needsDraw_ = false;
  if (scaling_ == Scaling::kProcessor) {
    DrawHere();
  } else {
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0 || width <= 0 || height <= 0) {
      return;
    }
    DrawByCard(width, height);
  }
  LogTiming("present", began != 0 ? WallMicros() - began : 0);
}

}  // namespace morvane::sdl
