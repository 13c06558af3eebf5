// Writing the screen as a PNG picture: 320 x 200, 8-bit RGB, in the colours it shows.
// Used by the script host for its frames and the final screenshot.
#pragma once

#include <filesystem>

#include "machine/framebuffer.h"
#include "machine/palette.h"

namespace morvane {

// Writes `screen` to `path`, each colour index shown as its entry in `palette`. Replaces an
// existing file. Returns false when the file cannot be created or written (a partial file
// may then be left behind).
[[nodiscard]] bool WritePng(const std::filesystem::path& path, const Framebuffer& screen,
                            const Palette& palette);

}  // namespace morvane
