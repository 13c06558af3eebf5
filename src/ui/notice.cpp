// The two-second notice: the screen is saved whole, the message stands alone on it for
// 2000 ms (with a beep when the settings ask for one), then the screen is put back.
#include "ui/notice.h"

#include "ui/text_styles.h"

namespace morvane {
namespace {

constexpr std::size_t kNoticeLength = 30;
constexpr int kNoticeX = 20, kNoticeY = 100;
constexpr int kBeepHz = 440;
constexpr int kBeepMs = 500;
constexpr int kNoticeMs = 2000;

}  // namespace

void ShowNotice(Platform& platform, NoticeBeep beep, Image& screenSave, std::string_view message) {
  const std::string_view shown = message.substr(0, kNoticeLength);
  platform.GetImage(0, 0, Platform::GetMaxX(), Platform::GetMaxY(), screenSave);
  platform.ClearDevice();
  LargeText(platform);
  platform.MoveTo(kNoticeX, kNoticeY);
  platform.OutText(shown);
  // The message stands 2000 ms either way; only the first 500 of them carry the beep.
  if (beep == NoticeBeep::Sounded) {
    platform.Sound(kBeepHz);
    platform.Delay(kBeepMs);
    platform.NoSound();
    platform.Delay(kNoticeMs - kBeepMs);
  } else {
    platform.Delay(kNoticeMs);
  }
  platform.ClearDevice();
  platform.PutImage(0, 0, screenSave, PutMode::Copy);
}

}  // namespace morvane
