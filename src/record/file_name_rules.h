// Which characters a record-file name may hold: the name entry's accepted and forbidden sets.
#pragma once

#include <string_view>

namespace morvane {

// Refused with a notice before anything else: characters with a meaning in file names.
inline constexpr std::string_view kForbiddenNameCharacters = ".\"/\\[]:;|<>+=,*?";
// Punctuation the name entry accepts besides letters and digits.
inline constexpr std::string_view kAcceptedNamePunctuation = "-_()&^%$#@!{}";

[[nodiscard]] constexpr bool IsForbiddenNameCharacter(char c) {
  return c != '\0' && kForbiddenNameCharacters.find(c) != std::string_view::npos;
}

// Letters (either case), digits and the thirteen punctuation characters; not the blank.
[[nodiscard]] constexpr bool IsAcceptedNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != '\0' && kAcceptedNamePunctuation.find(c) != std::string_view::npos);
}

}  // namespace morvane
