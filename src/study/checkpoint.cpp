// Checkpoint notes written and read strictly, base64 through libsodium, and their Ed25519
// signatures checked with crypto_sign_verify_detached.
#include "study/checkpoint.h"

#include <sodium.h>

#include <cassert>
#include <charconv>

#include "record/hex.h"

namespace morvane::study {
namespace {

// A function-local static is initialised once, even when threads race to it, so later calls only
// read the result. sodium_init returns 0 the first time and 1 when it already ran, and both pass.
// The attribute is there because assert leaves `ready` unread under NDEBUG.
void UseSodium() {
  [[maybe_unused]] static const int ready = sodium_init();
  assert(ready >= 0);
}

constexpr std::string_view kOriginPrefix = "morvane/";
// More signatures than this on one note is no note of ours.
constexpr std::size_t kMostSignatures = 100;

// A size as the note writes it: decimal, no sign, no leading zero.
[[nodiscard]] std::optional<std::uint64_t> ParseSize(std::string_view text) {
  // 20 digits is the length of 18446744073709551615, the largest 64-bit value. "0" itself passes,
  // "012" does not, so each size has one spelling.
  if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without error at the first character that is no digit, so "12x" would read as
  // 12 were `end` not compared. Twenty digits can still overflow, which `error` reports.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A key's or a log's name: printable, no blank and no '+', which the key's text splits at.
[[nodiscard]] bool IsName(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below ' '. The cast
    // lets UTF-8 names through.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || c == '+') return false;
  }
  return true;
}


// The text up to the first LF and the rest after it; nothing when there is no LF.
[[nodiscard]] std::optional<std::string_view> TakeLine(std::string_view& text) {
  // The caller's view moves past the LF, so repeated calls walk through the lines. Without an LF
  // the view stays as it was. A lone LF gives an empty line, which differs from nothing.
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

// Starts from a fresh result, so a body or signatures already read never go out with a problem.
[[nodiscard]] CheckpointNoteText Refused(std::string problem) {
  CheckpointNoteText read;
  read.problem = std::move(problem);
  return read;
}

}  // namespace

std::string StudyOrigin(std::string_view planBytes) {
  return std::string(kOriginPrefix) + LogHashHex(LeafHash(planBytes));
}

std::string Base64(std::span<const unsigned char> bytes) {
  UseSodium();
  // The macro counts the terminating NUL that sodium_bin2base64 writes: 3 bytes need 5 characters
  // here and leave 4 of text.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

std::optional<std::vector<unsigned char>> ParseBase64(std::string_view text) {
  UseSodium();
  // Four characters hold three bytes. The extra 3 cover a last incomplete group and keep the
  // buffer from being empty for empty text.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // The first nullptr names no characters to skip, so blanks and line ends fail. The second asks
  // for no end position, which makes libsodium fail when it can't consume the whole text.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  // One text for each byte string: stray low bits in the last character would give a second.
  if (Base64(bytes) != text) return std::nullopt;
  return bytes;
}

KeyId NoteKeyId(const VerifierKey& key) {
  UseSodium();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // Hashing piece by piece gives the same result as hashing the joined bytes. The origin goes in
  // too, so one public key has different ids under different origins.
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(key.origin.data()),
                            key.origin.size());
  const unsigned char separator[] = {'\n', kEd25519Algorithm};
  crypto_hash_sha256_update(&state, separator, sizeof separator);
  crypto_hash_sha256_update(&state, key.publicKey.data(), key.publicKey.size());
  std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
  crypto_hash_sha256_final(&state, hash.data());
  KeyId id{};
  // Four of the 32 hash bytes only pick out a key's signature line. They prove nothing by
  // themselves, so VerifyCheckpoint still checks the signature.
  std::copy(hash.begin(), hash.begin() + id.size(), id.begin());
  return id;
}

std::string VerifierKeyText(const VerifierKey& key) {
  std::vector<unsigned char> algorithmAndKey{kEd25519Algorithm};
  algorithmAndKey.insert(algorithmAndKey.end(), key.publicKey.begin(), key.publicKey.end());
  return key.origin + "+" + LowerHex(NoteKeyId(key)) + "+" + Base64(algorithmAndKey);
}

std::optional<VerifierKey> ParseVerifierKey(std::string_view text) {
  // Takes off one LF at most. A second would stay in the base64 part and be refused there.
  if (text.ends_with('\n')) text.remove_suffix(1);
  const std::size_t firstPlus = text.find('+');
  if (firstPlus == std::string_view::npos) return std::nullopt;
  const std::size_t secondPlus = text.find('+', firstPlus + 1);
  // The id's 8 hex digits fix where the second '+' stands: with "PeterNeumann" the first is at 12,
  // so the second must be at 21. A missing one is npos and fails as well. Later '+' characters
  // belong to the base64 and are not looked at.
  if (secondPlus != firstPlus + 1 + 2 * KeyId().size()) return std::nullopt;
  VerifierKey key;
  key.origin = std::string(text.substr(0, firstPlus));
  if (!IsName(key.origin)) return std::nullopt;
  const std::optional<std::vector<unsigned char>> bytes = ParseBase64(text.substr(secondPlus + 1));
  // The size, 33 bytes, is tested before byte 0 is read and before the copy below, which relies on
  // it to fill the key exactly.
  if (!bytes || bytes->size() != 1 + key.publicKey.size() || (*bytes)[0] != kEd25519Algorithm) {
    return std::nullopt;
  }
  std::copy(bytes->begin() + 1, bytes->end(), key.publicKey.begin());
  // The id is computed anew from the origin and key just read, so a slip in either shows up here.
  // Comparing as text also refuses upper-case hex.
  if (text.substr(firstPlus + 1, secondPlus - firstPlus - 1) != LowerHex(NoteKeyId(key))) {
    return std::nullopt;
  }
  return key;
}

std::string CheckpointBody(const Checkpoint& checkpoint) {
  // These exact bytes are signed, the last LF included. Any change to the layout invalidates
  // signatures already made.
  return checkpoint.origin + "\n" + std::to_string(checkpoint.size) + "\n" +
         Base64(checkpoint.head) + "\n";
}

std::string CheckpointNote(const Checkpoint& checkpoint, const VerifierKey& key,
                           const Signature& signature) {
  std::vector<unsigned char> idAndSignature;
  const KeyId id = NoteKeyId(key);
  idAndSignature.insert(idAndSignature.end(), id.begin(), id.end());
  idAndSignature.insert(idAndSignature.end(), signature.begin(), signature.end());
  // The body already ends in LF, so the added one makes the "\n\n" at which ReadCheckpointNote
  // splits. The signature is put in unchecked; the caller must have made it over CheckpointBody.
  return CheckpointBody(checkpoint) + "\n" + std::string(kSignatureLineStart) + key.origin + " " +
         Base64(idAndSignature) + "\n";
}

CheckpointNoteText ReadCheckpointNote(std::string_view note) {
  const std::size_t blank = note.find("\n\n");
  if (blank == std::string_view::npos) {
    return Refused("the note has no blank line before its signatures");
  }
  // The body keeps the first LF of the pair, since it is signed, and the second belongs to neither
  // part. In "a\n\nb" the pair is at 1, the body is "a\n" and the signatures are "b".
  std::string_view body = note.substr(0, blank + 1);
  std::string_view signatures = note.substr(blank + 2);
  CheckpointNoteText read;
  // Copied before TakeLine eats up the view. The signature is later checked over these bytes as
  // received, not over a body written again from the parsed fields.
  read.body = std::string(body);

  const std::optional<std::string_view> origin = TakeLine(body);
  const std::optional<std::string_view> size = TakeLine(body);
  const std::optional<std::string_view> head = TakeLine(body);
  // Too few lines leave an optional empty; a fourth line leaves text in `body`.
  if (!origin || !size || !head || !body.empty()) {
    return Refused("a checkpoint is three lines: origin, size and tree head");
  }
  if (!IsName(*origin)) return Refused("the checkpoint's origin is not a name");
  const std::optional<std::uint64_t> entries = ParseSize(*size);
  if (!entries) return Refused("the checkpoint's size is not a number");
  const std::optional<std::vector<unsigned char>> headBytes = ParseBase64(*head);
  if (!headBytes || headBytes->size() != LogHash().size()) {
    return Refused("the checkpoint's tree head is not 32 bytes in base64");
  }
  Checkpoint checkpoint{std::string(*origin), *entries, {}};
  std::copy(headBytes->begin(), headBytes->end(), checkpoint.head.begin());

  if (signatures.empty()) return Refused("the note has no signature");
  while (!signatures.empty()) {
    const std::optional<std::string_view> line = TakeLine(signatures);
    if (!line) return Refused("the note's last line has no line end");
    // Tested before the line is decoded: 100 signatures are read, and a 101st line refuses the
    // note.
    if (read.signatures.size() == kMostSignatures) {
      return Refused("the note has too many signatures");
    }
    std::string_view rest = *line;
    if (!rest.starts_with(kSignatureLineStart)) {
      return Refused("a signature line does not start with an em dash and a blank");
    }
    rest.remove_prefix(kSignatureLineStart.size());
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos || !IsName(rest.substr(0, space))) {
      return Refused("a signature line names no key");
    }
    const std::optional<std::vector<unsigned char>> bytes = ParseBase64(rest.substr(space + 1));
    // Asks only for something after the 4 id bytes, since other keys' signatures may have other
    // lengths. It also lets VerifyCheckpoint compare an id without checking the size first.
    if (!bytes || bytes->size() <= KeyId().size()) {
      return Refused("a signature line holds no key id and signature in base64");
    }
    read.signatures.push_back({std::string(rest.substr(0, space)), *bytes});
  }
  // Set last, so a checkpoint is present only when every signature line was read as well.
  read.checkpoint = std::move(checkpoint);
  return read;
}

CheckpointCheck VerifyCheckpoint(std::string_view note, const VerifierKey& key) {
  UseSodium();
  const CheckpointNoteText read = ReadCheckpointNote(note);
  if (!read.checkpoint) return {std::nullopt, read.problem};
  if (read.checkpoint->origin != key.origin) {
    return {std::nullopt,
            "the checkpoint is of the log " + read.checkpoint->origin + ", not of " + key.origin};
  }
  const KeyId id = NoteKeyId(key);
  for (const NoteSignature& signature : read.signatures) {
    // Name and id must both match; otherwise the line counts as another key's and can't make the
    // note fail.
    if (signature.name != key.origin ||
        !std::equal(id.begin(), id.end(), signature.bytes.begin())) {
      continue;
    }
    // The length is tested first because libsodium reads 64 bytes from the pointer. The first line
    // with the key's name and id decides: if it does not verify, later lines are not tried.
    if (signature.bytes.size() != id.size() + Signature().size() ||
        crypto_sign_verify_detached(signature.bytes.data() + id.size(),
                                    reinterpret_cast<const unsigned char*>(read.body.data()),
                                    read.body.size(), key.publicKey.data()) != 0) {
      return {std::nullopt, "the checkpoint's signature by the study's key does not verify"};
    }
    return {read.checkpoint, {}};
  }
  return {std::nullopt, "the checkpoint is not signed by the study's key"};
}

}  // namespace morvane::study
