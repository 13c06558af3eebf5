// The export checked in one pass over its entries: each entry parsed and held to its line, the
// tree built beside it in memory, then the checkpoints, the record files and the receipts held
// to that tree and those lines.
#include "study/study_audit.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "record/trial_record.h"
#include "study/dealing.h"
#include "study/trial_entry.h"

namespace morvane::study {
namespace {

using nlohmann::json;

constexpr std::string_view kRecordLineEnd = "\r\n";
// The most threads the entries are checked on.
constexpr std::size_t kMostThreads = 8;

std::string Trimmed(const RecordStem& stem) {
  std::string text(stem.begin(), stem.end());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The entry's fields against its own line; empty when they agree, else why not.
std::string EntryFault(const json& entry) {
  if (!entry.is_object()) return "it is not a JSON object";
  const auto line = entry.find("line");
  if (line == entry.end() || !line->is_string()) return "it holds no line";
  const ParsedTrial parsed = ParseTrial(line->get<std::string>());
  if (!parsed.ok()) {
    return "its line is not a record line: " + std::string(DescribeLineFault(parsed.fault));
  }
  const TrialRecord& trial = parsed.trial;
  std::string places;
  for (const int symbol : trial.placeSymbols) places += static_cast<char>('0' + symbol);
  const auto number = [&](const char* name) -> std::optional<std::int64_t> {
    const auto found = entry.find(name);
    if (found == entry.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
  };
  const auto hit = entry.find("hit");
  const auto placesField = entry.find("places");
  const std::optional<std::int64_t> participant = number("participant");
  if (placesField == entry.end() || *placesField != places) return "its places are not its line's";
  if (number("target") != trial.targetPlace) return "its target is not its line's";
  if (number("answer") != trial.answer) return "its answer is not its line's";
  if (hit == entry.end() || *hit != (trial.outcome == Outcome::Hit)) {
    return "its hit is not its line's";
  }
  if (const auto type = entry.find("test_type");
      type != entry.end() && *type != std::string(1, CodeOf(trial.testType))) {
    return "its test type is not its line's";
  }
  if (!participant || Trimmed(ParticipantStem(*participant)) != Trimmed(trial.fileStem)) {
    return "its participant is not its line's";
  }
  const auto commitment = entry.find("commitment");
  const auto nonce = entry.find("nonce");
  if (commitment != entry.end() && commitment->is_string()) {
    if (nonce == entry.end() || !nonce->is_string() ||
        CommitmentHex(trial.targetPlace, nonce->get<std::string>()) != *commitment) {
      return "its commitment does not open to its target";
    }
  }
  return {};
}

// The lines of a record file, each without its CR LF.
std::vector<std::string> RecordLines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find(kRecordLineEnd);
    lines.emplace_back(bytes.substr(0, end));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + kRecordLineEnd.size());
  }
  return lines;
}

class Audit {
 public:
  Audit(const ExportedStudy& study, const VerifierKey& key) : study_(study), key_(key) {}

  StudyAudit Run(const std::vector<HeldReceipt>& receipts) {
    if (ReadEntries() && CheckKey()) {
      CheckEntries();
      CheckCheckpoints();
      CheckRecords();
      CheckReceipts(receipts);
    }
    result_.verified = result_.problem.empty();
    result_.entries = entries_.size();
    return std::move(result_);
  }

 private:
  void Fail(const std::string& problem) {
    if (result_.problem.empty()) result_.problem = problem;
  }
  void Found(std::string finding) { result_.findings.push_back(std::move(finding)); }

  bool ReadEntries() {
    const std::string_view all = study_.entries;
    if (!all.starts_with(study_.plan) || all.size() == study_.plan.size() ||
        all[study_.plan.size()] != '\n') {
      Fail("entries.jsonl does not begin with the bytes of plan.json: the plan is not entry 0");
      return false;
    }
    entries_.push_back(study_.plan);
    std::string_view rest = all.substr(study_.plan.size() + 1);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      if (end == std::string_view::npos) {
        Fail("entries.jsonl ends inside entry " + std::to_string(entries_.size()) +
             ": the export is cut short");
        return false;
      }
      entries_.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
    Found("entries: " + std::to_string(entries_.size()) + ", the plan and " +
          std::to_string(entries_.size() - 1) + " trials");
    return true;
  }

  bool CheckKey() {
    const std::string origin = StudyOrigin(study_.plan);
    if (key_.origin != origin) {
      Fail("the key is for the log " + key_.origin + ", not for this plan's log " + origin);
      return false;
    }
    return true;
  }

  // Each entry read and held to its line, and its leaf hashed, on several threads: the
  // entries do not depend on each other. Then the tree over the leaves, in order.
  void CheckEntries() {
    struct Checked {
      std::string fault, stem, line;
      LogHash leaf{};
    };
    std::vector<Checked> checked(entries_.size());
    const auto check = [&](std::size_t first, std::size_t step) {
      for (std::size_t i = first; i < entries_.size(); i += step) {
        Checked& each = checked[i];
        each.leaf = LeafHash(entries_[i]);
        if (i == 0) continue;
        const json entry = json::parse(entries_[i], nullptr, false);
        each.fault = entry.is_discarded() ? "it is not JSON" : EntryFault(entry);
        if (!each.fault.empty()) continue;
        each.stem = Trimmed(ParticipantStem(entry["participant"].get<std::int64_t>()));
        each.line = entry["line"].get<std::string>();
      }
    };
    const std::size_t threads = std::clamp<std::size_t>(
        std::min<std::size_t>(std::thread::hardware_concurrency(), entries_.size() / 4096), 1,
        kMostThreads);
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(check, t, threads);
    check(0, threads);
    for (std::thread& worker : workers) worker.join();

    bool agree = true;
    for (std::size_t i = 0; i < checked.size(); ++i) {
      (void)tree_.AppendLeaf(checked[i].leaf);
      if (i == 0 || !agree) continue;
      if (!checked[i].fault.empty()) {
        Fail("entry " + std::to_string(i) + ": " + checked[i].fault);
        agree = false;
        continue;
      }
      linesByStem_[checked[i].stem].push_back(checked[i].line);
      lines_.push_back(std::move(checked[i].line));
    }
    if (agree) Found("every entry's line agrees with its fields");
  }

  void CheckCheckpoints() {
    if (study_.checkpoints.empty()) {
      Fail("the export holds no checkpoint: nothing in it is signed");
      return;
    }
    struct Signed {
      const ExportFile* file;
      Checkpoint checkpoint;
    };
    std::vector<Signed> verified;
    for (const ExportFile& file : study_.checkpoints) {
      const CheckpointCheck check = VerifyCheckpoint(file.bytes, key_);
      if (!check.checkpoint) {
        Found("checkpoints/" + file.name + ": " + check.problem);
        Fail("checkpoints/" + file.name + ": " + check.problem);
        continue;
      }
      verified.push_back({&file, *check.checkpoint});
    }
    std::sort(verified.begin(), verified.end(), [](const Signed& a, const Signed& b) {
      return a.checkpoint.size < b.checkpoint.size;
    });
    // Two signed heads for one size: the log was shown one way to some, another to others.
    for (std::size_t i = 1; i < verified.size(); ++i) {
      if (verified[i].checkpoint.size == verified[i - 1].checkpoint.size &&
          verified[i].checkpoint.head != verified[i - 1].checkpoint.head) {
        Fail("checkpoints/" + verified[i - 1].file->name + " and checkpoints/" +
             verified[i].file->name + " both sign " + std::to_string(verified[i].checkpoint.size) +
             " entries with different heads: the log was shown two ways (a fork)");
      }
    }
    for (const Signed& each : verified) {
      const std::uint64_t size = each.checkpoint.size;
      std::string outcome = "verified";
      if (size > entries_.size()) {
        outcome = "it signs " + std::to_string(size) + " entries, the export holds " +
                  std::to_string(entries_.size()) + ": entries were dropped from the export";
      } else if (*tree_.Head(size) != each.checkpoint.head) {
        outcome = "its head is not that of the export's first " + std::to_string(size) +
                  " entries: an entry was changed, dropped, added or moved";
      } else {
        covered_ = std::max(covered_, size);
      }
      Found("checkpoint of " + std::to_string(size) + " entries (checkpoints/" + each.file->name +
            "): " + outcome);
      if (outcome != "verified") Fail("checkpoints/" + each.file->name + ": " + outcome);
    }
    if (covered_ < entries_.size() && covered_ > 0) {
      Found("entries " + std::to_string(covered_) + " to " + std::to_string(entries_.size() - 1) +
            " are in no checkpoint yet: nothing signs them");
    }
  }

  void CheckRecords() {
    std::map<std::string, bool> seen;
    for (const ExportFile& file : study_.records) {
      std::string stem = file.name.substr(file.name.rfind('/') + 1);
      stem = stem.substr(0, stem.find('.'));
      seen[stem] = true;
      const std::vector<std::string> expected = linesByStem_[stem];
      const std::vector<std::string> lines = RecordLines(file.bytes);
      for (std::size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
        if (i >= lines.size()) {
          Fail("records/" + file.name + " ends after line " + std::to_string(i) + ", its log has " +
               std::to_string(expected.size()) + " trials");
          break;
        }
        if (i >= expected.size() || lines[i] != expected[i]) {
          Fail("records/" + file.name + " line " + std::to_string(i + 1) +
               " is not the line of the log's trial there");
          break;
        }
      }
    }
    for (const auto& [stem, lines] : linesByStem_) {
      if (!seen[stem])
        Fail("no record file holds the " + std::to_string(lines.size()) + " trials of " + stem);
    }
    Found("record files: " + std::to_string(study_.records.size()) + ", each line its entry's");
  }

  void CheckReceipts(const std::vector<HeldReceipt>& receipts) {
    if (receipts.empty()) return;
    std::size_t held = 0;
    for (const HeldReceipt& receipt : receipts) {
      const std::string entry = std::to_string(receipt.entry);
      if (receipt.entry >= covered_) {
        Fail(receipt.source + ": entry " + entry +
             " is in no verified checkpoint: the log leaves out a trial a participant holds");
      } else if (receipt.entry == 0 || receipt.entry > lines_.size() ||
                 lines_[receipt.entry - 1] != receipt.line) {
        Fail(receipt.source + ": entry " + entry + " is not the trial the participant was given");
      } else if (receipt.leaf && *receipt.leaf != tree_.Leaf(receipt.entry)) {
        Fail(receipt.source + ": entry " + entry + " has another leaf hash than the receipt");
      } else {
        ++held;
      }
    }
    Found("receipts: " + std::to_string(held) + " of " + std::to_string(receipts.size()) +
          " in the log as given");
  }

  const ExportedStudy& study_;
  const VerifierKey& key_;
  StudyAudit result_;
  std::vector<std::string_view> entries_;
  std::vector<std::string> lines_;  // the line of entry i at i - 1
  std::map<std::string, std::vector<std::string>> linesByStem_;
  MemoryNodeStore nodes_;
  MerkleTree tree_{nodes_};
  std::uint64_t covered_ = 0;  // entries the largest verified checkpoint signs
};

}  // namespace

std::optional<std::vector<HeldReceipt>> ReadReceipts(std::string_view text, const std::string& name,
                                                     std::string& problem) {
  std::vector<HeldReceipt> receipts;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty()) continue;
    const std::string source = name + " line " + std::to_string(number);
    const json receipt = json::parse(line, nullptr, false);
    const auto entry = receipt.is_object() ? receipt.find("entry") : receipt.end();
    const auto trialLine = receipt.is_object() ? receipt.find("line") : receipt.end();
    if (!receipt.is_object() || entry == receipt.end() || !entry->is_number_unsigned() ||
        trialLine == receipt.end() || !trialLine->is_string()) {
      problem = source + " is not a receipt with an \"entry\" and a \"line\"";
      return std::nullopt;
    }
    HeldReceipt held{source, entry->get<std::uint64_t>(), trialLine->get<std::string>(), {}};
    if (const auto leaf = receipt.find("leaf_hash"); leaf != receipt.end()) {
      held.leaf = leaf->is_string() ? ParseLogHashHex(leaf->get<std::string>()) : std::nullopt;
      if (!held.leaf) {
        problem = source + ": its \"leaf_hash\" is not 64 hex digits";
        return std::nullopt;
      }
    }
    receipts.push_back(std::move(held));
  }
  return receipts;
}

StudyAudit AuditStudy(const ExportedStudy& study, const VerifierKey& key,
                      const std::vector<HeldReceipt>& receipts) {
  return Audit(study, key).Run(receipts);
}

std::string_view WhatTheLogProves() {
  return "What this shows: every trial in the export is one the server put into its public log, "
         "in the order it was stored, and none was changed, dropped, moved or added after a "
         "checkpoint that holds it was signed; each later checkpoint extends the earlier ones; "
         "each record line is the one its entry holds; each clairvoyance target is the one "
         "committed to before the answer; and each receipt given is in the log as the "
         "participant was shown it.\n"
         "What it cannot show: who sat at the keyboard and what happened in the room; that no "
         "trial was kept from the log before it was stored; that nobody was shown a different "
         "log, unless checkpoints kept by different people are compared (give them all); or "
         "anything at all when the key came with the export instead of from the study's own "
         "announcement.\n";
}

}  // namespace morvane::study
