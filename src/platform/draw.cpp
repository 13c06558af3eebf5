// Lines, aspect-corrected circles and arcs, and the flood fill.
#include "platform/platform.h"

namespace morvane {

void Platform::Line(int, int, int, int) {}
void Platform::Circle(int, int, int) {}
void Platform::Arc(int, int, int, int, int) {}
void Platform::FloodFill(int, int, int) {}

}  // namespace morvane
