// Dealing through libsodium: randombytes_uniform for the places and the target, its SHA-256 for
// the commitment.
#include "study/dealing.h"

#include <cassert>
#include <sodium.h>

namespace morvane::study {
namespace {

// Turns uniform draws into a trial's order and target, and bytes into lowercase hex. The order and
// the target come from a source passed in by the caller, while nonces and tokens are read straight
// from libsodium. CommitmentHex takes a target with a nonce in the form DrawNonceHex returns, and
// hashes the decoded bytes, not their hex text.
std::string Hex(const unsigned char* bytes, std::size_t length) {
  // sodium_bin2hex also writes a closing NUL and needs room for it: 32 bytes take 65 characters,
  // and the last is dropped.
  std::string hex(length * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, length);
  hex.pop_back();
  return hex;
}

}  // namespace

std::uint32_t SystemUniform(std::uint32_t upper) { return randombytes_uniform(upper); }

PlaceDigits PlacesOfIndex(std::uint32_t index) {
  assert(index < kPermutations);
  // The index in the factorial number system picks, place by place, one of the digits left.
  std::array<char, 5> pool = {'1', '2', '3', '4', '5'};
  std::size_t left = pool.size();
  PlaceDigits places{};
  std::uint32_t radix = kPermutations;
  for (std::size_t place = 0; place < places.size(); ++place) {
    // The radix is now the number of orders of the places still to come: 24, 6, 2, 1, 1. Index 33
    // picks 1, 1, 1, 1, 0 from the shrinking pool, which gives 23451.
    radix /= static_cast<std::uint32_t>(left);
    const std::size_t pick = index / radix;
    index %= radix;
    places[place] = pool[pick];
    // Closing the gap keeps the remaining digits ascending, which the lexicographic order rests
    // on.
    for (std::size_t i = pick; i + 1 < left; ++i) pool[i] = pool[i + 1];
    --left;
  }
  return places;
}

PlaceDigits DrawPlaces(UniformDraw draw) { return PlacesOfIndex(draw(kPermutations)); }

int DrawTarget(UniformDraw draw) { return static_cast<int>(draw(5)) + 1; }

std::string DrawNonceHex() {
  std::array<unsigned char, kNonceBytes> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  return Hex(nonce.data(), nonce.size());
}

std::string CommitmentHex(int targetPlace, std::string_view nonceHex) {
  std::array<unsigned char, 1 + kNonceBytes> message{};
  std::size_t length = 0;
  if (nonceHex.size() != kNonceBytes * 2 ||
      sodium_hex2bin(message.data() + 1, kNonceBytes, nonceHex.data(), nonceHex.size(), nullptr,
                     &length, nullptr) != 0 ||
      length != kNonceBytes || targetPlace < 1 || targetPlace > 5) {
    return {};
  }
  // Hashed as a character: target 3 gives the byte '3', not the value 3.
  message[0] = static_cast<unsigned char>('0' + targetPlace);
  std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
  crypto_hash_sha256(hash.data(), message.data(), message.size());
  return Hex(hash.data(), hash.size());
}

std::string DrawTokenHex() {
  std::array<unsigned char, 32> token{};
  randombytes_buf(token.data(), token.size());
  return Hex(token.data(), token.size());
}

std::string Sha256Hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
  crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return Hex(hash.data(), hash.size());
}

std::string TokenHashHex(std::string_view token) { return Sha256Hex(token); }

}  // namespace morvane::study
