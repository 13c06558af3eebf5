// The one-line editor for the record-file name: block cursor, safe characters, Backspace, Enter.
#pragma once

#include <array>

#include "machine/platform.h"
#include "symbols/image_store.h"
#include "ui/notice.h"

namespace morvane {

enum class EntryEnd { Accepted, Cancelled };

struct NameEntry {
  std::array<char, 8> name;  // the typed characters, then blanks
  EntryEnd end;              // Cancelled: Enter or Backspace with nothing typed
};

// Lets the person type up to maxLength (at most 8) characters at (x, y), 6 pixels a character.
// The eighth character ends the entry by itself; refused keys show "Not a valid character".
[[nodiscard]] NameEntry EnterFileName(Platform& platform, NoticeBeep beep, ImageStore& images,
                                      int x, int y, int maxLength);

}  // namespace morvane
