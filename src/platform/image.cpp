// Capturing rectangles of the screen and putting them back in the five modes.
#include "platform/platform.h"

namespace morvane {

std::size_t Platform::ImageSize(int x1, int y1, int x2, int y2) {
  return ImageBytes(x2 - x1 + 1, y2 - y1 + 1);
}
void Platform::GetImage(int, int, int, int, Image&) const {}
void Platform::PutImage(int, int, const Image&, PutMode) {}

}  // namespace morvane
