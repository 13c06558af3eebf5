// The two text styles every screen writes in: LargeText for headings, menus and notices,
// SmallText for body text, prompts and tables.
#pragma once

#include "machine/platform.h"

namespace morvane {

// Triplex at 25/32 across and 9/16 down: headings, menus, notices.
void LargeText(Platform& platform);
// Small font at its own size: body text, prompts, tables.
void SmallText(Platform& platform);

}  // namespace morvane
