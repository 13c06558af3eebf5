// Ed25519 through libsodium (crypto_sign_seed_keypair, crypto_sign_detached), and the key file
// read or made through the file layer: a new key is written under a name of its own, then
// linked to server.key, so that no start ever sees half a key.
#include "study/signing_key.h"

#include <sodium.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/files.h"

namespace morvane::study {
namespace {

// Makes, stores and uses an Ed25519 key that is kept on disk as its 32-byte seed. OpenKeyFile
// tries to read the file and otherwise makes one; when another process takes the name in between,
// CreateKeyFile returns nothing and the next round reads that process's key. Both ways meet in
// FromSeed, which derives the pair from the seed. UseSodium runs there and before random bytes are
// drawn, so a key that exists implies an initialised library; its static local makes the call
// happen once, even with several threads.
void UseSodium() {
  [[maybe_unused]] static const int ready = sodium_init();
  assert(ready >= 0);
}

// A key file is one line; anything much longer is not one.
constexpr std::size_t kLongestKeyFile = 256;

// Keeps the twelve permission bits and pads to four digits, so 0640 reads "0640" as chmod would
// take it.
[[nodiscard]] std::string Octal(unsigned bits) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", bits & 07777);
  return text;
}

[[nodiscard]] KeyFileResult Refused(const std::string& path, const std::string& reason) {
  return {KeyFileOutcome::Refused, std::nullopt, path + ": " + reason};
}

// An errno of 0 means that no system call failed but the bytes ran out; strerror(0) would describe
// that as a success.
[[nodiscard]] std::string Reason(int errnoValue) {
  return errnoValue == 0 ? "the file ended early" : std::strerror(errnoValue);
}

// "server.key" gives ".", "/server.key" gives "/" and "a/b/server.key" gives "a/b". The root needs
// its own case because the part before its slash is empty.
[[nodiscard]] std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The key in the plain file `file`, held to the key file's bits.
[[nodiscard]] KeyFileResult ReadKeyFile(const std::string& path, const FileHandle& file) {
  // The open handle is inspected, not the path, so the bits and size checked belong to the file
  // that is then read, even if the name passes to another file meanwhile.
  FileInfo info;
  if (const IoResult inspected = Inspect(file, info); !inspected.ok()) {
    return Refused(path, Reason(inspected.errnoValue()));
  }
  if (!info.regular) return Refused(path, "not a plain file");
  // 077 covers group and others only: 0640 & 077 is 040 and is refused, while 0400 and 0700 give 0
  // and pass.
  if ((info.permissions & 077) != 0) {
    return Refused(path, "mode " + Octal(info.permissions) +
                             " lets others read or change the study's signing key; it must be "
                             "0600 (chmod 600 " +
                             path + ")");
  }
  // Checked before the buffer is made, so a huge file under this name costs no memory.
  if (info.size > kLongestKeyFile) return Refused(path, "not a key file");
  std::string text(static_cast<std::size_t>(info.size), '\0');
  if (const IoResult read = ReadExactly(file, text); !read.ok()) {
    return Refused(path, Reason(read.errnoValue()));
  }
  std::optional<SigningKey> key = ParseKeyFile(text);
  if (!key) return Refused(path, "not a key file");
  return {KeyFileOutcome::Loaded, std::move(key), {}};
}

// Writes a new key beside `path` and links it there; nothing when something took the name first.
[[nodiscard]] std::optional<KeyFileResult> CreateKeyFile(const std::string& path) {
  const SigningKey key = SigningKey::Generate();
  std::string temporary;
  // The temporary file lies in the same folder because a hard link cannot cross file systems. It
  // gets its bits at creation, before the secret is written into it.
  Opened created = CreateUniqueBeside(path, kKeyFilePermissions, temporary);
  if (!created.ok()) return Refused(path, "cannot be made: " + Reason(created.errnoValue()));
  FileHandle& file = created.file();
  // `written` carries the first failure through the steps below, and a step that needs the one
  // before is skipped after it.
  IoResult written = WriteAll(file, key.FileText());
  // The contents are flushed before the name is given; otherwise a crash could leave server.key
  // standing for an empty file.
  if (written.ok()) written = SyncFile(file);
  // The file is closed even after a failure, but a close error counts only when nothing went wrong
  // earlier, so a full disk is still reported as that.
  if (const IoResult closed = file.Close(); written.ok()) written = closed;
  if (written.ok()) written = LinkNew(temporary, path);
  // Removed on success as well: by then `path` is a second name for the same file, which stays.
  RemoveQuietly(temporary);
  if (!written.ok()) {
    if (written.errnoValue() == EEXIST) return std::nullopt;
    return Refused(path, "cannot be written: " + Reason(written.errnoValue()));
  }
  // The new name is an entry in the folder, and flushing the file alone does not make that entry
  // last through a power cut.
  if (const IoResult synced = SyncFolderAt(FolderOf(path)); !synced.ok()) {
    return Refused(path, "cannot be flushed to the disk: " + Reason(synced.errnoValue()));
  }
  return KeyFileResult{KeyFileOutcome::Created, key, {}};
}

}  // namespace

SigningKey SigningKey::Generate() {
  UseSodium();
  KeySeed seed{};
  randombytes_buf(seed.data(), seed.size());
  const SigningKey key = FromSeed(seed);
  // sodium_memzero is used because the compiler may drop a plain memset on a buffer about to go
  // out of scope.
  sodium_memzero(seed.data(), seed.size());
  return key;
}

// The same seed gives the same pair each time, which is why storing the seed is enough. The
// assertions matter because libsodium writes through bare pointers and cannot check the array
// sizes.
SigningKey SigningKey::FromSeed(const KeySeed& seed) {
  UseSodium();
  static_assert(sizeof(secret_) == crypto_sign_SECRETKEYBYTES);
  static_assert(sizeof(public_) == crypto_sign_PUBLICKEYBYTES);
  static_assert(sizeof(KeySeed) == crypto_sign_SEEDBYTES);
  SigningKey key;
  crypto_sign_seed_keypair(key.public_.data(), key.secret_.data(), seed.data());
  return key;
}

// Each copy wipes its own secret. The class has no move constructor, so std::move on a key copies
// it and the source is wiped when it is destroyed.
SigningKey::~SigningKey() { sodium_memzero(secret_.data(), secret_.size()); }

VerifierKey SigningKey::Verifier(std::string origin) const { return {std::move(origin), public_}; }

// Ed25519 signatures are deterministic: one key and one message give the same bytes each time. The
// null argument declines the length, which is fixed.
Signature SigningKey::Sign(std::string_view message) const {
  static_assert(sizeof(Signature) == crypto_sign_BYTES);
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_.data());
  return signature;
}

std::string SigningKey::FileText() const {
  KeySeed seed{};
  // The seed is not kept as a member; libsodium's secret key contains it, and this call takes it
  // out again.
  crypto_sign_ed25519_sk_to_seed(seed.data(), secret_.data());
  std::string text = Base64(seed) + "\n";
  sodium_memzero(seed.data(), seed.size());
  return text;
}

std::string SignCheckpoint(const Checkpoint& checkpoint, const SigningKey& key) {
  return CheckpointNote(checkpoint, key.Verifier(checkpoint.origin),
                        key.Sign(CheckpointBody(checkpoint)));
}

// Exactly one LF is taken off, so a second one stays in the text handed to ParseBase64.
std::optional<SigningKey> ParseKeyFile(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  std::optional<std::vector<unsigned char>> bytes = ParseBase64(text);
  // Well-formed base64 of 31 or 33 bytes is refused here, and the copy below relies on the size
  // being right.
  if (!bytes || bytes->size() != KeySeed().size()) return std::nullopt;
  KeySeed seed{};
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  sodium_memzero(bytes->data(), bytes->size());
  const SigningKey key = SigningKey::FromSeed(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

KeyFileResult OpenKeyFile(const std::string& path) {
  // A second start at the same moment may make the key first: then its key is read.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Opened opened = OpenToRead(path);
    if (opened.ok()) return ReadKeyFile(path, opened.file());
    // A refusal ends the start with its reason; other failures to open lead on to making a key.
    if (opened.kind() == FailureKind::Refused) {
      return Refused(path,
                     opened.errnoValue() == 0 ? kNotARegularFile : Reason(opened.errnoValue()));
    }
    if (std::optional<KeyFileResult> created = CreateKeyFile(path)) return std::move(*created);
  }
  // Reached when both rounds found nothing to open and then lost the name to someone else.
  return Refused(path, "cannot be made or read");
}

}  // namespace morvane::study
