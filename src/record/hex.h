// Bytes as lowercase hex digits and back, the form every hash of the record's chain and the
// study's log is written in.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace morvane {

// Two lowercase hex digits a byte.
[[nodiscard]] std::string LowerHex(std::span<const unsigned char> bytes);

// Reads exactly 2 * bytes.size() lowercase hex digits into `bytes`; false (bytes unspecified)
// for any other length or character, upper case included.
[[nodiscard]] bool ParseLowerHex(std::string_view text, std::span<unsigned char> bytes);

}  // namespace morvane
