// The record-file name entry.
#include "settings/name_entry.h"

#include <cassert>

#include "record/file_name_rules.h"
#include "ui/keys.h"
#include "ui/notice.h"
#include "ui/text_styles.h"

namespace morvane {
namespace {

constexpr char kBackspace = 8;
constexpr char kEnter = 13;
constexpr int kCellAdvance = 6;

}  // namespace

NameEntry EnterFileName(Platform& platform, NoticeBeep beep, ImageStore& images, int x, int y,
                        int maxLength) {
  // NameEntry holds eight characters, so a larger maxLength would let the typing run past the
  // array.
  assert(maxLength >= 1 && maxLength <= 8);
  SmallText(platform);
  NameEntry entry{};
  entry.name.fill(' ');
  entry.end = EntryEnd::Accepted;
  // Counts from 1 and names the cell the next character goes into, so its index in the name is
  // position - 1.
  int position = 1;
  bool done = false;
  while (!done) {
    // Not draws the block cursor and And takes it away. This also brings the cursor back after a
    // refused key.
    platform.PutImage(x, y, images.cursorCell, PutMode::Not);
    const char key = UpCase(platform.ReadKey());
    // A forbidden character fails both tests, so its notice comes twice.
    bool refused = false;
    if (IsForbiddenNameCharacter(key)) {
      ShowNotice(platform, beep, images.noticeSave, "Not a valid character");
      SmallText(platform);
      refused = true;
    }
    if (!IsAcceptedNameCharacter(key) && key != kBackspace && key != kEnter) {
      ShowNotice(platform, beep, images.noticeSave, "Not a valid character");
      SmallText(platform);
      refused = true;
    }
    if (refused) continue;

    if (key == kBackspace) {
      // Nothing is left to delete, so the entry is cancelled before position could drop to 0 and
      // index below the array.
      if (position == 1) {
        entry.end = EntryEnd::Cancelled;
        break;
      }
      --position;
      // With "AB" typed, position goes from 3 to 2 and index 1, the B, is blanked. The cursor then
      // moves back onto that cell and covers the letter.
      entry.name[static_cast<std::size_t>(position - 1)] = ' ';
      platform.PutImage(x, y, images.cursorCell, PutMode::And);
      x -= kCellAdvance;
      platform.PutImage(x, y, images.cursorCell, PutMode::Not);
    } else if (key != kEnter) {
      platform.PutImage(x, y, images.cursorCell, PutMode::And);
      platform.MoveTo(x, y);
      platform.OutText(std::string_view(&key, 1));
      entry.name[static_cast<std::size_t>(position - 1)] = key;
      x += kCellAdvance;
      ++position;
      platform.PutImage(x, y, images.cursorCell, PutMode::Not);
    }
    if (key == kEnter && position == 1) entry.end = EntryEnd::Cancelled;
    // With maxLength 8, the eighth character moves position to 9 and ends the entry without Enter.
    done = position > maxLength || key == kEnter;
  }
  // The cursor is still on screen on every way out, even one cell past a full name, so it is
  // removed here.
  platform.PutImage(x, y, images.cursorCell, PutMode::And);
  return entry;
}

}  // namespace morvane
