// Allocation of the image store, once at start-up: every image with the room its
// rectangle needs, filled later by start-up, the title, the menu build and the notice.
#include "symbols/image_store.h"

namespace morvane {

ImageStore ImageStore::Allocate() {
  ImageStore store;
  store.cursorCell = Image(Platform::ImageSize(1, 1, 8, 10));
  store.noticeSave = Image(Platform::ImageSize(0, 0, 319, 199));
  store.menuScreen = Image(Platform::ImageSize(0, 0, 319, 199));
  for (Image& card : store.symbolCard) card = Image(Platform::ImageSize(0, 0, 60, 90));
  store.cardBack = Image(Platform::ImageSize(90, 70, 150, 160));
  store.blankCard = Image(Platform::ImageSize(0, 0, 60, 90));
  for (Image& symbol : store.smallSymbol) symbol = Image(Platform::ImageSize(0, 0, 26, 26));
  return store;
}

}  // namespace morvane
