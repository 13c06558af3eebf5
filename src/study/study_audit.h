// Checking a study's export from the outside: the plan against entry 0, every entry's line
// against its fields, every checkpoint's signature and head against the entries, the record
// files against the entries, and any receipts a participant kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "study/checkpoint.h"
#include "study/merkle_tree.h"

namespace morvane::study {

// A file of the export: its name and bytes.
struct ExportFile {
  std::string name;
  std::string bytes;
};

// What an export holds: plan.json, entries.jsonl, the files of checkpoints/ and of records/.
struct ExportedStudy {
  std::string plan;
  std::string entries;
  std::vector<ExportFile> checkpoints;
  std::vector<ExportFile> records;
};

// A receipt a participant kept: the entry and the line the server answered with, and the leaf
// hash when the receipt holds one. `source` names it in messages ("receipts.jsonl line 3").
struct HeldReceipt {
  std::string source;
  std::uint64_t entry = 0;
  std::string line;
  std::optional<LogHash> leaf;
};

// The receipts of a receipts file's text, one JSON object a line with at least "entry" and
// "line" ("leaf_hash" in hex if there); nothing, with the line that is not one in `problem`.
[[nodiscard]] std::optional<std::vector<HeldReceipt>> ReadReceipts(std::string_view text,
                                                                   const std::string& name,
                                                                   std::string& problem);

// The outcome: verified, or the first thing that does not hold. `findings` says what was
// checked, a line each: the entries, each checkpoint (verified or why not), the records and
// the receipts.
struct StudyAudit {
  bool verified = false;
  std::string problem;
  std::vector<std::string> findings;
  std::uint64_t entries = 0;
};

// Checks the export against the study's key. Stops at nothing: every checkpoint gets its line,
// and `problem` is the first failure found in the order above.
[[nodiscard]] StudyAudit AuditStudy(const ExportedStudy& study, const VerifierKey& key,
                                    const std::vector<HeldReceipt>& receipts);

// What a verified log shows, and what it cannot, in plain words.
[[nodiscard]] std::string_view WhatTheLogProves();

}  // namespace morvane::study
