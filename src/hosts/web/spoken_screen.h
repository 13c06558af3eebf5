// The text of the graphics screen for a screen reader: the texts the program draws, followed
// through clears and restored pictures, given to the page each time they change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/framebuffer.h"
#include "machine/host.h"

namespace morvane::web {

class SpokenScreen {
 public:
  // Follows one traced operation: a text drawn, the screen cleared, a picture put.
  void Note(const TraceEvent& event);

  // The screen's texts as `screen` is shown, one a line in the order drawn, when they differ
  // from those last returned; nothing when they are the same.
  [[nodiscard]] std::optional<std::string> Presented(const Framebuffer& screen);

 private:
  struct PlacedText {
    int x, y;
    std::string text;  // UTF-8
    friend bool operator==(const PlacedText&, const PlacedText&) = default;
  };
  // The texts of a whole screen once shown, so that the picture put back later reads the same.
  struct KnownPicture {
    std::uint64_t fingerprint;
    std::vector<PlacedText> texts;
  };
  static constexpr std::size_t kKnownPictures = 32;

  std::vector<PlacedText> texts_;
  bool wholeScreenPut_ = false;  // a whole-screen picture was put since the last present
  std::vector<KnownPicture> known_;  // oldest first
  std::optional<std::string> spoken_;
};

}  // namespace morvane::web
