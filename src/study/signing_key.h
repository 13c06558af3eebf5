// The study's Ed25519 signing key and its file DIR/server.key: made on the first start for its
// owner alone, refused when anyone else may read or write it; the checkpoints it signs.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "study/checkpoint.h"

namespace morvane::study {

using KeySeed = std::array<unsigned char, 32>;

// The key file's name in the study's folder.
inline constexpr std::string_view kKeyFileName = "server.key";
// The only bits a key file may have: read and write for its owner.
inline constexpr unsigned kKeyFilePermissions = 0600;

// An Ed25519 key pair; its secret is wiped when it goes.
class SigningKey {
 public:
  // A new key from the system's entropy.
  [[nodiscard]] static SigningKey Generate();
  // The key a 32-byte seed stands for.
  [[nodiscard]] static SigningKey FromSeed(const KeySeed& seed);

  SigningKey(const SigningKey& other) = default;
  SigningKey& operator=(const SigningKey& other) = default;
  ~SigningKey();

  [[nodiscard]] const PublicKey& Public() const { return public_; }
  // The key that checks this key's signatures for the log `origin`.
  [[nodiscard]] VerifierKey Verifier(std::string origin) const;
  // The Ed25519 signature of the message.
  [[nodiscard]] Signature Sign(std::string_view message) const;
  // The key file's text: the seed in base64 and an LF.
  [[nodiscard]] std::string FileText() const;

 private:
  SigningKey() = default;
  std::array<unsigned char, 64> secret_{};
  PublicKey public_{};
};

// The signed note of the checkpoint, signed for its origin.
[[nodiscard]] std::string SignCheckpoint(const Checkpoint& checkpoint, const SigningKey& key);

// The key of a key file's text; nothing for any other text.
[[nodiscard]] std::optional<SigningKey> ParseKeyFile(std::string_view text);

// The key in the file at `path`, or a new one written there when nothing has the name: in one
// step, with mode 0600 (kept stricter by the umask), flushed with its folder. Refused, with the
// reason a sentence naming the file, when the file may be read or written by its group or
// others, is no plain file, cannot be read, holds no key, or a new one cannot be written.
enum class KeyFileOutcome { Loaded, Created, Refused };
struct KeyFileResult {
  KeyFileOutcome outcome = KeyFileOutcome::Refused;
  std::optional<SigningKey> key;
  std::string problem;
};
[[nodiscard]] KeyFileResult OpenKeyFile(const std::string& path);

}  // namespace morvane::study
