// The text of the graphics screen for a screen reader, followed from the traced drawing.
#include "hosts/web/spoken_screen.h"

#include <algorithm>

#include "machine/classic_keys.h"
#include "machine/image.h"

namespace morvane::web {
namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The PC's characters as Unicode, without the spaces at either end; a code the PC character
// set gives no printable character is left out.
std::string Readable(std::string_view drawn) {
  std::string text;
  for (char byte : drawn) {
    const auto code = static_cast<std::uint8_t>(byte);
    if (code >= 0x20 && code <= 0x7E) {
      text += static_cast<char>(code);
    } else if (const std::optional<char32_t> character = CharacterOfCode(code)) {
      AppendUtf8(text, *character);
    }
  }
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// FNV-1a over the colour indices: tells pictures apart, not a check against tampering.
std::uint64_t Fingerprint(const Framebuffer& screen) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (std::uint8_t pixel : screen.Pixels()) {
    hash ^= pixel;
    hash *= 0x100000001B3u;
  }
  return hash;
}

}  // namespace

void SpokenScreen::Note(const TraceEvent& event) {
  switch (event.kind) {
    case TraceKind::Clear:
    case TraceKind::Mode:
    case TraceKind::TextScreen:
      texts_.clear();
      break;
    case TraceKind::Text: {
      if (event.ink.left > event.ink.right) break;  // nothing inked, nothing to read
      const int x = event.args[0], y = event.args[1];
      std::erase_if(texts_, [&](const PlacedText& t) { return t.x == x && t.y == y; });
      std::string text = Readable(event.text);
      if (!text.empty()) texts_.push_back({x, y, std::move(text)});
      break;
    }
    case TraceKind::Put: {
      const int x = event.args[0], y = event.args[1], width = event.args[2],
                height = event.args[3];
      const auto mode = static_cast<PutMode>(event.args[4]);
      if (mode == PutMode::Xor || mode == PutMode::Or) break;  // what was drawn still shows
      if (mode == PutMode::Copy && x == 0 && y == 0 && width == kScreenWidth &&
          height == kScreenHeight) {
        wholeScreenPut_ = true;  // its texts are known once the picture is seen
        break;
      }
      // A restored cut, the cursor's cell or a blank put over a text rubs out the texts that
      // begin in it.
      std::erase_if(texts_, [&](const PlacedText& t) {
        return t.x >= x && t.x < x + width && t.y >= y && t.y < y + height;
      });
      break;
    }
    default:
      break;
  }
}

std::optional<std::string> SpokenScreen::Presented(const Framebuffer& screen) {
  const std::uint64_t fingerprint = Fingerprint(screen);
  auto known = std::find_if(known_.begin(), known_.end(), [&](const KnownPicture& picture) {
    return picture.fingerprint == fingerprint;
  });
  if (wholeScreenPut_ && known != known_.end()) texts_ = known->texts;
  wholeScreenPut_ = false;
  if (!texts_.empty()) {
    if (known != known_.end()) known_.erase(known);
    if (known_.size() == kKnownPictures) known_.erase(known_.begin());
    known_.push_back({fingerprint, texts_});
  }

  std::string spoken;
  for (const PlacedText& placed : texts_) {
    if (!spoken.empty()) spoken += '\n';
    spoken += placed.text;
  }
  if (spoken_ == spoken) return std::nullopt;
  spoken_ = spoken;
  return spoken;
}

}  // namespace morvane::web
