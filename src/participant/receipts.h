// The participant's receipts: one JSON object a line in receipts.jsonl in the working folder,
// each answered trial's entry in the study's log and the line the server stored for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "participant/study_protocol.h"

namespace morvane::participant {

inline constexpr std::string_view kReceiptsFileName = "receipts.jsonl";

struct Receipt {
  std::string study;        // the study's address
  std::string participant;
  const DealtTrial* deal = nullptr;
  char answer = '1';
  std::int64_t elapsedMillis = 0;
  const StoredAnswer* stored = nullptr;
  std::optional<std::string> fault;  // why the stored answer does not hold, if it does not
};

// The receipt's line, without its line end: {"study", "participant", "trial", "run", "index",
// "entry", "line", "answer", "elapsed_ms", "places", "target", "commitment", "nonce", "hit",
// "verified"} and, for an answer that does not hold, "fault".
[[nodiscard]] std::string FormatReceipt(const Receipt& receipt);

// Appends the receipt's line and LF to the receipts file, created when missing, and puts it on
// the disk before returning. A file that cannot be opened, written or flushed is the fatal I/O
// stop: the trial is stored on the server, and its receipt must not be lost unseen.
void KeepReceipt(const Receipt& receipt, const std::string& file = std::string(kReceiptsFileName));

}  // namespace morvane::participant
