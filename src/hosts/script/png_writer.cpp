// Writing the screen as a PNG picture with libpng.
// libpng reports errors by longjmp, so the jumping part touches only plain data.
#include "hosts/script/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace morvane {
namespace {

constexpr std::size_t kRowBytes = static_cast<std::size_t>(kScreenWidth) * 3;

// Encodes `rows` into the open file; false on any libpng error.
bool Encode(std::FILE* file, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::filesystem::path& path, const Framebuffer& screen,
              const Palette& palette) {
  std::vector<png_byte> pixels(kRowBytes * kScreenHeight);
  std::vector<png_bytep> rows(kScreenHeight);
  for (int y = 0; y < kScreenHeight; ++y) {
    png_bytep row = pixels.data() + static_cast<std::size_t>(y) * kRowBytes;
    rows[static_cast<std::size_t>(y)] = row;
    for (int x = 0; x < kScreenWidth; ++x) {
      const Rgb colour = palette[screen.At(x, y)];
      row[3 * x] = colour.r;
      row[3 * x + 1] = colour.g;
      row[3 * x + 2] = colour.b;
    }
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool encoded = Encode(file, rows.data());
  // A full disk may only show when the buffered rest is written out.
  const bool closed = std::fclose(file) == 0;
  return encoded && closed;
}

}  // namespace morvane
