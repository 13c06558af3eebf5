// The participant's watch over the study's public log: its receipts' inclusion in a signed
// checkpoint, and each later checkpoint's consistency with the last one kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "study/checkpoint.h"

namespace morvane::participant {

// What a receipt holds of its trial, for the check of the entry the log serves under its number.
struct HeldReceipt {
  std::uint64_t entry = 0;
  std::string line;
  std::string places;  // "41523"
  int target = 0;
  char answer = '1';
};

// Nothing when the entry's bytes (as /api/entries serves them, without the line end) are a JSON
// object holding the receipt's line, places, target and answer; else what differs.
[[nodiscard]] std::optional<std::string> CheckEntry(std::string_view entryBytes,
                                                    const HeldReceipt& receipt);

// Nothing when the /api/proof reply proves that the entry whose bytes are `entryBytes` is
// entry `entry` of the checkpoint's tree: its entry and size those asked for, its leaf hash the
// bytes' own, its path leading to the checkpoint's head. Else why not.
[[nodiscard]] std::optional<std::string> CheckInclusion(std::string_view proofBody,
                                                        std::string_view entryBytes,
                                                        std::uint64_t entry,
                                                        const study::Checkpoint& checkpoint);

// Nothing when the /api/consistency reply proves that `later` only appended to `kept`, both of
// one log. Else why not.
[[nodiscard]] std::optional<std::string> CheckConsistency(std::string_view consistencyBody,
                                                          const study::Checkpoint& kept,
                                                          const study::Checkpoint& later);

// What the participant keeps of a log between sessions: its verifier key, first seen, and the
// last checkpoint verified, signed.
struct KeptLog {
  study::VerifierKey key;
  std::string keyText;         // as /api/key served it, without its line end
  std::string checkpointNote;  // the whole signed note
  study::Checkpoint checkpoint;
};

inline constexpr std::string_view kKeptLogFileName = "checkpoint.txt";

// The file's text: the key's line, then the note as it was served.
[[nodiscard]] std::string FormatKeptLog(const KeptLog& kept);
// The log a file's text keeps, its note verified again against its key; nothing for a text
// that is not one.
[[nodiscard]] std::optional<KeptLog> ParseKeptLog(std::string_view text);

// Reads the file; nothing when it is missing or is not one. A read failure is the fatal stop.
[[nodiscard]] std::optional<KeptLog> ReadKeptLog(const std::string& file);
// Replaces the file with the kept log, on the disk before returning (written beside it and
// renamed over it). A failure is the fatal I/O stop.
void WriteKeptLog(const KeptLog& kept, const std::string& file);

}  // namespace morvane::participant
