// Dealing a trial: the five symbols over the places and the target place, drawn without bias
// from the system's entropy, and the commitment that binds the server to a target unseen.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::study {

inline constexpr std::uint32_t kPermutations = 120;  // 5!
inline constexpr std::size_t kNonceBytes = 32;

// For places 1..5 ([place - 1]), the digit '1'..'5' of the symbol dealt there.
using PlaceDigits = std::array<char, 5>;

// A number in 0..upper - 1, each equally likely; libsodium's randombytes_uniform by default.
using UniformDraw = std::uint32_t (*)(std::uint32_t upper);

// The permutation numbered `index` (0..119) in lexicographic order: a one-to-one map.
[[nodiscard]] PlaceDigits PlacesOfIndex(std::uint32_t index);

// Five symbols over the places, every permutation equally likely.
[[nodiscard]] PlaceDigits DrawPlaces(UniformDraw draw);
// A target place 1..5, each equally likely.
[[nodiscard]] int DrawTarget(UniformDraw draw);

// 32 bytes from the system's entropy, as 64 lowercase hex digits.
[[nodiscard]] std::string DrawNonceHex();

// Hex SHA-256 of the target place's digit followed by the 32 nonce bytes; empty for a nonce
// that is not 64 hex digits.
[[nodiscard]] std::string CommitmentHex(int targetPlace, std::string_view nonceHex);

// 256 random bits as 64 hex digits, and the hex SHA-256 kept in place of such a token.
[[nodiscard]] std::string DrawTokenHex();
[[nodiscard]] std::string TokenHashHex(std::string_view token);

// Hex SHA-256 of the bytes.
[[nodiscard]] std::string Sha256Hex(std::string_view bytes);

// The library's draw: libsodium's randombytes_uniform.
[[nodiscard]] std::uint32_t SystemUniform(std::uint32_t upper);

}  // namespace morvane::study
