// The log's checkpoints as signed notes: their text, the key id and verifier key of the
// signed-note format, and the check of a note's Ed25519 signature against the study's key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "study/merkle_tree.h"

namespace morvane::study {

using PublicKey = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;
using KeyId = std::array<unsigned char, 4>;

// The signed-note format's number for Ed25519, before the public key in the key id's hash and
// in the verifier key.
inline constexpr unsigned char kEd25519Algorithm = 0x01;
// What starts a signature line: an em dash and a blank.
inline constexpr std::string_view kSignatureLineStart = "\xE2\x80\x94 ";

// What a checkpoint states: that the log `origin` held `size` entries whose tree head was `head`.
struct Checkpoint {
  std::string origin;
  std::uint64_t size = 0;
  LogHash head{};
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// "morvane/" and the hex leaf hash of the plan's bytes, the log's entry 0.
[[nodiscard]] std::string StudyOrigin(std::string_view planBytes);

// The standard base64 alphabet with its padding.
[[nodiscard]] std::string Base64(std::span<const unsigned char> bytes);
// The bytes of base64 text as Base64 writes it; nothing for any other text (no blanks, no line
// ends, no missing padding, no stray bits in the last character).
[[nodiscard]] std::optional<std::vector<unsigned char>> ParseBase64(std::string_view text);

// Who signs a log's checkpoints: the log's origin, which names the key, and the public key.
struct VerifierKey {
  std::string origin;
  PublicKey publicKey{};
  friend bool operator==(const VerifierKey&, const VerifierKey&) = default;
};

// The first 4 bytes of SHA-256(origin || LF || 0x01 || public key).
[[nodiscard]] KeyId NoteKeyId(const VerifierKey& key);
// "<origin>+<key id, 8 hex digits>+<base64 of 0x01 || public key>", no line end.
[[nodiscard]] std::string VerifierKeyText(const VerifierKey& key);
// The key of a text VerifierKeyText writes, one LF after it allowed; nothing when the text is
// not one, the algorithm is not Ed25519, or the key id is not that of the origin and key.
[[nodiscard]] std::optional<VerifierKey> ParseVerifierKey(std::string_view text);

// The text a checkpoint's signature covers: its origin, size and base64 head, each a line.
[[nodiscard]] std::string CheckpointBody(const Checkpoint& checkpoint);
// The signed note: the body, a blank line, and the signature line of `key` with `signature`
// over the body.
[[nodiscard]] std::string CheckpointNote(const Checkpoint& checkpoint, const VerifierKey& key,
                                         const Signature& signature);

// A note read apart: the checkpoint its body states and its signature lines, or why the text
// is not a checkpoint note.
struct NoteSignature {
  std::string name;
  std::vector<unsigned char> bytes;  // key id and signature
};
struct CheckpointNoteText {
  std::optional<Checkpoint> checkpoint;
  std::string body;
  std::vector<NoteSignature> signatures;
  std::string problem;
};
[[nodiscard]] CheckpointNoteText ReadCheckpointNote(std::string_view note);

// The checkpoint a note states when the note is signed by `key` for the key's own log; else
// why not, a sentence. Signatures by other keys are passed over, as signed notes allow.
struct CheckpointCheck {
  std::optional<Checkpoint> checkpoint;
  std::string problem;
};
[[nodiscard]] CheckpointCheck VerifyCheckpoint(std::string_view note, const VerifierKey& key);

}  // namespace morvane::study
