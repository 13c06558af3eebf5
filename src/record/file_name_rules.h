// Which characters a record-file name may hold: the name entry's accepted and forbidden sets.
#pragma once

#include <array>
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
// Looked up in a table made from the rule when compiling: the report checks every line's stem.
inline constexpr std::array<bool, 256> kAcceptedNameCharacters = [] {
  std::array<bool, 256> accepted{};
  for (char c = 'A'; c <= 'Z'; ++c) accepted[static_cast<unsigned char>(c)] = true;
  for (char c = 'a'; c <= 'z'; ++c) accepted[static_cast<unsigned char>(c)] = true;
  for (char c = '0'; c <= '9'; ++c) accepted[static_cast<unsigned char>(c)] = true;
  for (const char c : kAcceptedNamePunctuation) accepted[static_cast<unsigned char>(c)] = true;
  return accepted;
}();

[[nodiscard]] constexpr bool IsAcceptedNameCharacter(char c) {
  return kAcceptedNameCharacters[static_cast<unsigned char>(c)];
}

}  // namespace morvane
