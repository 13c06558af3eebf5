// The title screen and its tune: the name, the card back shown and taken away, the five
// cards dealt with their pauses (each captured as it is dealt), the tune and the prompt.
#include "shell/title.h"

#include <array>

#include "symbols/symbols.h"
#include "ui/text_styles.h"

namespace morvane {
namespace {

constexpr int kCardWidth = 61, kCardHeight = 91;
// The symbol's design box inside a card.
constexpr int kSymbolInsetX = 5, kSymbolInsetY = 20;

struct DealtCard {
  int cx, cy;
  int symbol;
  int pauseMs;
};

// In dealing order; later cards cover the overlapping corners of earlier ones.
constexpr std::array<DealtCard, 5> kDealtCards = {{
    {90, 70, 1, 700},
    {130, 40, 2, 1600},
    {45, 25, 3, 800},
    {220, 70, 4, 800},
    {175, 20, 5, 1600},
}};

// The card back stands where the first card is dealt.
constexpr int kBackX = 90, kBackY = 70;
constexpr int kBackSeedX = 95, kBackSeedY = 75;
constexpr int kBackShownMs = 1000;
constexpr int kBackGoneMs = 2000;

constexpr int kPromptX = 0, kPromptY = 185;

// The chromatic scale from 220 Hz to 988 Hz, and the note lengths in milliseconds.
constexpr std::array<int, 27> kPitches = {220, 233, 247, 262, 277, 294, 311, 330, 349,
                                          370, 392, 415, 440, 466, 494, 523, 554, 587,
                                          622, 659, 699, 740, 784, 831, 880, 932, 988};
constexpr std::array<int, 6> kLengths = {272, 540, 808, 1080, 1620, 2160};

struct TuneNote {
  std::size_t pitch;   // index into kPitches
  std::size_t length;  // index into kLengths
};

// G B E' B B A B C' B G A G.
constexpr std::array<TuneNote, 12> kTune = {{
    {10, 1}, {14, 1}, {19, 3}, {14, 3}, {14, 3}, {12, 1},
    {14, 1}, {15, 3}, {14, 3}, {10, 5}, {12, 5}, {10, 5},
}};

void DrawCardOutline(Platform& platform, int cx, int cy) {
  const int right = cx + kCardWidth - 1;
  const int bottom = cy + kCardHeight - 1;
  platform.Line(cx, cy, right, cy);
  platform.Line(cx, cy, cx, bottom);
  platform.Line(right, cy, right, bottom);
  platform.Line(cx, bottom, right, bottom);
}

void CaptureCard(const Platform& platform, int cx, int cy, Image& image) {
  platform.GetImage(cx, cy, cx + kCardWidth - 1, cy + kCardHeight - 1, image);
}

}  // namespace

void ShowTitle(Platform& platform, const Settings& settings, ImageStore& images) {
  LargeText(platform);
  platform.MoveTo(0, 0);
  platform.OutText(" M O R V A N E");
  SmallText(platform);

  // The back is hatched; the symbols need the solid fill back at once.
  DrawCardOutline(platform, kBackX, kBackY);
  platform.SetFillStyle(kBackSlashHatch, Platform::GetMaxColor());
  platform.FloodFill(kBackSeedX, kBackSeedY, Platform::GetMaxColor());
  CaptureCard(platform, kBackX, kBackY, images.cardBack);
  platform.SetFillStyle(kSolidFill, Platform::GetMaxColor());

  platform.Delay(kBackShownMs);
  platform.PutImage(kBackX, kBackY, images.blankCard, PutMode::And);
  platform.Delay(kBackGoneMs);

  bool placeCleared = true;  // the first card's place is where the back was just taken away
  for (const DealtCard& card : kDealtCards) {
    // Clearing the card's rectangle first keeps earlier cards out of its capture.
    if (!placeCleared) platform.PutImage(card.cx, card.cy, images.blankCard, PutMode::And);
    placeCleared = false;
    DrawCardOutline(platform, card.cx, card.cy);
    DrawSymbol(platform, card.symbol, card.cx + kSymbolInsetX, card.cy + kSymbolInsetY, 1.0);
    CaptureCard(platform, card.cx, card.cy,
                images.symbolCard[static_cast<std::size_t>(card.symbol - 1)]);
    platform.Delay(card.pauseMs);
  }

  platform.MoveTo(kPromptX, kPromptY);
  if (SoundsBeep(settings)) PlayTune(platform);
  platform.OutText("Press any key ");
  (void)platform.ReadKey();  // any key will do; a special key leaves its second code queued
}

void PlayTune(Platform& platform) {
  for (const TuneNote& note : kTune) {
    platform.Sound(kPitches[note.pitch]);
    platform.Delay(kLengths[note.length]);
    platform.NoSound();
  }
}

}  // namespace morvane
