// The study check's command line (CLI11, the report's own options passed through), the export
// folder and the receipts read through the file layer, and the verdict written before the
// report over the export's record files.
#include "audit/study_check_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "record/record_stem.h"
#include "report/report_command.h"
#include "study/checkpoint.h"
#include "study/study_audit.h"

namespace morvane::audit {
namespace {

constexpr const char* kProgram = "morvane-report";
// The export's own copy of the key, for a check without --key.
constexpr const char* kExportKeyName = "key.txt";

// The whole of a plain file, or why not.
std::optional<std::string> ReadWhole(const std::string& path, std::string& problem) {
  OpenResult opened = OpenToRead(path);
  if (opened.outcome != OpenOutcome::Opened) {
    problem = "cannot read " + path;
    return std::nullopt;
  }
  std::string bytes;
  std::array<char, 65536> chunk{};
  for (;;) {
    std::size_t got = 0;
    if (!ReadSome(opened.file, chunk, got).ok()) {
      problem = "cannot read " + path;
      return std::nullopt;
    }
    if (got == 0) return bytes;
    bytes.append(chunk.data(), got);
  }
}

// The files of a folder whose names end with `ending`, in name order; none when it is missing.
std::optional<std::vector<study::ExportFile>> ReadFolder(const std::string& folder,
                                                         std::string_view ending,
                                                         std::string& problem) {
  std::vector<std::string> names;
  if (const IoResult listed = ListFolderNames(folder, names); !listed.ok()) {
    problem = "cannot list " + folder;
    return std::nullopt;
  }
  std::sort(names.begin(), names.end());
  std::vector<study::ExportFile> files;
  for (const std::string& name : names) {
    if (!name.ends_with(ending) || name.starts_with(".")) continue;
    std::optional<std::string> bytes = ReadWhole(folder + "/" + name, problem);
    if (!bytes) return std::nullopt;
    files.push_back({name, std::move(*bytes)});
  }
  return files;
}

int BadInput(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  return report::kExitBadInput;
}

}  // namespace

bool AsksForStudyCheck(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--study" || argument.starts_with("--study=")) return true;
    if (argument == "--") return false;
  }
  return false;
}

int RunStudyCheck(int argc, const char* const* argv) {
  CLI::App app{
      "Checks a MORVANE study's export against the study's key, then reports on its "
      "record files.",
      kProgram};
  app.allow_extras();
  std::string folder, keyFile, receiptsFolder;
  app.add_option("--study", folder, "the unpacked export of a study (its folder)")->required();
  app.add_option("--key", keyFile,
                 "the study's verifier key, as its server announced it (default: the export's "
                 "own key.txt)");
  app.add_option("--receipts", receiptsFolder, "a folder of participants' receipts (*.jsonl)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? report::kExitWritten : report::kExitBadArguments;
  }

  std::string problem;
  study::ExportedStudy exported;
  std::optional<std::string> plan = ReadWhole(folder + "/plan.json", problem);
  std::optional<std::string> entries =
      plan ? ReadWhole(folder + "/entries.jsonl", problem) : std::nullopt;
  if (!entries) return BadInput(problem);
  exported.plan = std::move(*plan);
  exported.entries = std::move(*entries);
  auto checkpoints = ReadFolder(folder + "/checkpoints", "", problem);
  auto records =
      checkpoints ? ReadFolder(folder + "/records", kRecordExtension, problem) : std::nullopt;
  if (!records) return BadInput(problem);
  exported.checkpoints = std::move(*checkpoints);
  exported.records = std::move(*records);

  const bool ownKey = keyFile.empty();
  const std::string keyPath = ownKey ? folder + "/" + kExportKeyName : keyFile;
  const std::optional<std::string> keyText = ReadWhole(keyPath, problem);
  if (!keyText) return BadInput(problem);
  const std::optional<study::VerifierKey> key = study::ParseVerifierKey(*keyText);
  if (!key) return BadInput(keyPath + " is not a verifier key (<origin>+<key id>+<key>)");

  std::vector<study::HeldReceipt> receipts;
  if (!receiptsFolder.empty()) {
    auto files = ReadFolder(receiptsFolder, ".jsonl", problem);
    if (!files) return BadInput(problem);
    for (const study::ExportFile& file : *files) {
      auto read = study::ReadReceipts(file.bytes, file.name, problem);
      if (!read) return BadInput(receiptsFolder + "/" + problem);
      receipts.insert(receipts.end(), read->begin(), read->end());
    }
  }

  const study::StudyAudit audit = study::AuditStudy(exported, *key, receipts);
  std::cout << "study: " << key->origin << "\n"
            << "key: " << study::VerifierKeyText(*key)
            << (ownKey ? " (the export's own: it shows only that the export agrees with itself; "
                         "give --key the key the study announced)"
                       : " (" + keyFile + ")")
            << "\n";
  for (const std::string& finding : audit.findings) std::cout << finding << "\n";
  if (!audit.verified) {
    std::cout << "NOT VERIFIED: " << audit.problem << "\n\n" << study::WhatTheLogProves();
    std::cout.flush();
    return report::kExitBadInput;
  }
  std::cout << "verified\n\n" << study::WhatTheLogProves() << "\n" << std::flush;

  // The figures: the report over the export's record files, with the options left over.
  std::vector<std::string> rest = app.remaining();
  rest.insert(rest.begin(), kProgram);
  rest.push_back(folder + "/records");
  std::vector<const char*> reportArguments;
  for (const std::string& argument : rest) reportArguments.push_back(argument.c_str());
  return report::RunReportCommand(static_cast<int>(reportArguments.size()), reportArguments.data());
}

}  // namespace morvane::audit
