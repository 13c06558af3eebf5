// The log checks over the study's own verification code (src/study): entries against their
// receipts, inclusion proofs against a signed checkpoint, consistency between checkpoints.
#include "participant/log_witness.h"

#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "files/files.h"
#include "study/merkle_proof.h"
#include "study/merkle_tree.h"

namespace morvane::participant {
namespace {

using nlohmann::json;

[[nodiscard]] std::optional<json> ObjectOf(std::string_view body) {
  // With exceptions off, malformed text gives a discarded value instead of a throw. Arrays and
  // bare scalars are refused as well, so the callers can look keys up at once.
  json value = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// A field as text, whether the entry gives it as a string or a number.
[[nodiscard]] std::string TextOf(const json& object, const char* key) {
  // A missing key gives an empty text, which differs from every non-empty receipt field. The
  // number 3 and the string "3" both give "3", and other kinds give their JSON text, such as
  // "true".
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return it->dump();
}

// Accepts just what the parser stored as an unsigned integer: 6 passes, while -1, 6.0 and "6" give
// nothing. The callers compare the result straight with a number, and an empty optional is unequal
// to any number, so a missing count fails like a wrong one.
[[nodiscard]] std::optional<std::uint64_t> CountOf(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// The hashes of a proof's "path", or nothing when it is not a list of 64-hex-digit hashes.
[[nodiscard]] std::optional<std::vector<study::LogHash>> PathOf(const json& object) {
  const auto it = object.find("path");
  if (it == object.end() || !it->is_array()) return std::nullopt;
  // An empty list gives an empty path, not a failure, since the proof for a tree of one entry has
  // no hashes. One malformed node discards the whole list, and the order is kept because
  // verification depends on it.
  std::vector<study::LogHash> path;
  for (const json& node : *it) {
    if (!node.is_string()) return std::nullopt;
    const std::optional<study::LogHash> hash = study::ParseLogHashHex(node.get<std::string>());
    if (!hash) return std::nullopt;
    path.push_back(*hash);
  }
  return path;
}

}  // namespace

// Compares field by field as text and reports the first difference, in the order line, places,
// target, answer. Other fields of the entry are ignored.
std::optional<std::string> CheckEntry(std::string_view entryBytes, const HeldReceipt& receipt) {
  const std::optional<json> entry = ObjectOf(entryBytes);
  const std::string number = std::to_string(receipt.entry);
  if (!entry) return "entry " + number + " of the log is not a JSON object";
  if (TextOf(*entry, "line") != receipt.line) return "entry " + number + " holds another line";
  if (TextOf(*entry, "places") != receipt.places) return "entry " + number + " holds other places";
  if (TextOf(*entry, "target") != std::to_string(receipt.target)) {
    return "entry " + number + " holds another target";
  }
  // The answer is a character, so it is made into a one-character string: '5' gives "5", where
  // std::to_string would give its code, "53".
  if (TextOf(*entry, "answer") != std::string(1, receipt.answer)) {
    return "entry " + number + " holds another answer";
  }
  return std::nullopt;
}

std::optional<std::string> CheckInclusion(std::string_view proofBody, std::string_view entryBytes,
                                          std::uint64_t entry,
                                          const study::Checkpoint& checkpoint) {
  const std::string number = std::to_string(entry);
  const std::string size = std::to_string(checkpoint.size);
  const std::optional<json> proof = ObjectOf(proofBody);
  if (!proof) return "the proof of entry " + number + " is not a JSON object";
  // Ties the reply to the question asked: for entry 2 and a checkpoint of 6, a proof that says
  // size 5 stops here, before any hashing.
  if (CountOf(*proof, "entry") != entry || CountOf(*proof, "size") != checkpoint.size) {
    return "the proof of entry " + number + " is for another entry or tree size";
  }
  // The leaf is computed from the bytes as received. Parsing and dumping the entry again could
  // change spacing or key order, and with them the hash.
  const study::LogHash leaf = study::LeafHash(entryBytes);
  const auto leafField = proof->find("leaf_hash");
  if (leafField == proof->end() || !leafField->is_string() ||
      study::ParseLogHashHex(leafField->get<std::string>()) != leaf) {
    return "the proof of entry " + number + " is for another leaf than the entry's bytes";
  }
  const std::optional<std::vector<study::LogHash>> path = PathOf(*proof);
  if (!path) return "the proof of entry " + number + " has no path of hashes";
  // The leaf, number, size and head all come from the caller's side; the path alone is taken from
  // the reply.
  if (!study::VerifyInclusion(leaf, entry, checkpoint.size, *path, checkpoint.head)) {
    return "entry " + number + " is not in the signed tree of " + size + " entries";
  }
  return std::nullopt;
}

std::optional<std::string> CheckConsistency(std::string_view consistencyBody,
                                            const study::Checkpoint& kept,
                                            const study::Checkpoint& later) {
  const std::string sizes = std::to_string(kept.size) + " and " + std::to_string(later.size);
  // Comes first because sizes and heads of two different logs say nothing about each other.
  if (kept.origin != later.origin) return std::string("the checkpoints are of two logs");
  if (later.size < kept.size) {
    return "the log shrank from " + std::to_string(kept.size) + " to " +
           std::to_string(later.size) + " entries";
  }
  // Equal sizes need no proof: the heads either match or the log forked. The body is not read on
  // this branch, so a caller may pass an empty one.
  if (later.size == kept.size) {
    if (later.head != kept.head) {
      return "two signed trees of " + std::to_string(kept.size) + " entries differ: the log forked";
    }
    return std::nullopt;
  }
  const std::optional<json> proof = ObjectOf(consistencyBody);
  if (!proof) return "the consistency proof between " + sizes + " is not a JSON object";
  // Growth from 3 to 6 entries needs a reply with "from" 3 and "to" 6; a path for other sizes
  // would not join these two heads.
  if (CountOf(*proof, "from") != kept.size || CountOf(*proof, "to") != later.size) {
    return "the consistency proof between " + sizes + " is for other sizes";
  }
  const std::optional<std::vector<study::LogHash>> path = PathOf(*proof);
  if (!path) return "the consistency proof between " + sizes + " has no path of hashes";
  if (!study::VerifyConsistency(kept.size, kept.head, later.size, later.head, *path)) {
    return "the tree of " + std::to_string(later.size) + " entries does not hold the kept tree of " +
           std::to_string(kept.size) + ": the log was rewritten";
  }
  return std::nullopt;
}

// The key text must hold no line end, since ParseKeptLog takes the first one as the border between
// key and note.
std::string FormatKeptLog(const KeptLog& kept) { return kept.keyText + "\n" + kept.checkpointNote; }

std::optional<KeptLog> ParseKeptLog(std::string_view text) {
  // Splits at the first line end alone, as the note has several lines of its own. A text without
  // any, the empty one included, is no kept log.
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  KeptLog kept;
  kept.keyText = std::string(text.substr(0, end));
  kept.checkpointNote = std::string(text.substr(end + 1));
  const std::optional<study::VerifierKey> key = study::ParseVerifierKey(kept.keyText);
  if (!key) return std::nullopt;
  kept.key = *key;
  // The checkpoint is taken from the note after its signature has been verified with the key from
  // the first line, so an edited note yields nothing.
  const study::CheckpointCheck check = study::VerifyCheckpoint(kept.checkpointNote, kept.key);
  if (!check.checkpoint) return std::nullopt;
  kept.checkpoint = *check.checkpoint;
  return kept;
}

std::optional<KeptLog> ReadKeptLog(const std::string& file) {
  Opened opened = OpenToRead(file);
  if (!opened.ok()) return std::nullopt;
  std::string text;
  std::array<char, 4096> chunk{};
  constexpr std::size_t kMostBytes = 64 * 1024;  // a key and a note are a few hundred
  for (;;) {
    std::size_t got = 0;
    ReadSome(opened.file(), chunk, got).OrStop(file, IoDirection::Read);
    if (got == 0) break;
    text.append(chunk.data(), got);
    // Tested after each chunk is added, so at most 65,536 + 4,096 = 69,632 bytes are held before
    // an oversized file is given up as no kept log.
    if (text.size() > kMostBytes) return std::nullopt;
  }
  return ParseKeptLog(text);
}

void WriteKeptLog(const KeptLog& kept, const std::string& file) {
  constexpr unsigned kReadableByAll = 0644;
  std::string temporary;
  // Created beside the target so that the rename stays within one file system.
  Opened created = CreateUniqueBeside(file, kReadableByAll, temporary);
  created.result().OrStop(file, IoDirection::Write);
  FileHandle& out = created.file();
  const IoResult written = WriteAll(out, FormatKeptLog(kept));
  // A failed write skips the sync and carries its own error on. The file is closed either way, and
  // an error of the write or sync is reported ahead of one from the close.
  const IoResult synced = written.ok() ? SyncFile(out) : written;
  const IoResult closed = out.Close();
  if (!synced.ok() || !closed.ok()) {
    // Removed before OrStop, which does not come back on a failure and would leave the temporary
    // file behind.
    RemoveQuietly(temporary);
    (synced.ok() ? closed : synced).OrStop(file, IoDirection::Write);
  }
  // Comes after the sync and the close, so the kept name goes from the old complete file to the
  // new complete one.
  const IoResult renamed = Rename(temporary, file);
  if (!renamed.ok()) {
    RemoveQuietly(temporary);
    renamed.OrStop(file, IoDirection::Write);
  }
  // The sync above covers the file's contents; the rename is a change to the folder and needs its
  // own.
  SyncFolder();
}

}  // namespace morvane::participant
