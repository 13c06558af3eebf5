// The study check's command line (CLI11, the report's own options passed through), the export
// folder and the receipts read through the file layer, and the verdict written before the
// report over the export's record files.
#include "audit/study_check_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "files/files.h"
#include "participant/http_client.h"
#include "participant/study_address.h"
#include "record/record_stem.h"
#include "report/report_command.h"
#include "study/checkpoint.h"
#include "study/study_audit.h"

namespace morvane::audit {
namespace {

// Checks a study's log against a verifier key and then hands its record files to the report.
// LoadFolder takes the study from an unpacked export and LoadServer from a server's public log.
// Both fill the same Loaded, so the steps after them are shared. RunStudyCheck parses the options,
// loads the study, parses the key, reads any receipts, runs the audit and prints the verdict. The
// report follows only when the audit verified the study. The loading helpers return nothing on
// failure and leave the reason in problem, which BadInput prints.
constexpr const char* kProgram = "morvane-report";
// The export's own copy of the key, for a check without --key.
constexpr const char* kExportKeyName = "key.txt";

// The whole of a plain file, or why not.
std::optional<std::string> ReadWhole(const std::string& path, std::string& problem) {
  Opened opened = OpenToRead(path);
  if (!opened.ok()) {
    problem = "cannot read " + path;
    return std::nullopt;
  }
  std::string bytes;
  std::array<char, 65536> chunk{};
  for (;;) {
    std::size_t got = 0;
    // A failure partway through drops the bytes read so far, so a caller never gets half a file.
    if (!ReadSome(opened.file(), chunk, got).ok()) {
      problem = "cannot read " + path;
      return std::nullopt;
    }
    // No bytes without an error means the end of the file, so an empty file gives an empty string
    // and not a failure.
    if (got == 0) return bytes;
    // Just the first got characters are new. The rest of the chunk may still hold bytes of an
    // earlier read.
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
  // Sorting makes the order independent of how the file system lists the folder, so the same
  // export is audited and reported on in the same order each time.
  std::sort(names.begin(), names.end());
  std::vector<study::ExportFile> files;
  for (const std::string& name : names) {
    if (!name.ends_with(ending) || name.starts_with(".")) continue;
    std::optional<std::string> bytes = ReadWhole(folder + "/" + name, problem);
    // One unreadable file fails the whole folder. Leaving it out would let the audit run on an
    // incomplete study. ReadWhole has set problem already.
    if (!bytes) return std::nullopt;
    files.push_back({name, std::move(*bytes)});
  }
  return files;
}

// What the check reads: the export, where its record files are for the report, and the key
// with the words that say where it came from.
struct Loaded {
  study::ExportedStudy study;
  // The report reads the records from disk by this folder, while the audit uses the copies in
  // study.
  std::string recordsFolder;
  std::string keyText;
  // Goes into the output next to the key, so the reader can see whether the key came from outside
  // or from the data being checked.
  std::string keySource;
  bool ownKey = false;
};

// The unpacked export in `folder`; its key.txt unless `keyFile` names the key.
std::optional<Loaded> LoadFolder(const std::string& folder, const std::string& keyFile,
                                 std::string& problem) {
  Loaded loaded;
  std::optional<std::string> plan = ReadWhole(folder + "/plan.json", problem);
  // Entries are read only once the plan is there, so the single test below covers both files and
  // problem keeps the first reason.
  std::optional<std::string> entries =
      plan ? ReadWhole(folder + "/entries.jsonl", problem) : std::nullopt;
  if (!entries) return std::nullopt;
  loaded.study.plan = std::move(*plan);
  loaded.study.entries = std::move(*entries);
  auto checkpoints = ReadFolder(folder + "/checkpoints", "", problem);
  auto records =
      checkpoints ? ReadFolder(folder + "/records", kRecordExtension, problem) : std::nullopt;
  if (!records) return std::nullopt;
  loaded.study.checkpoints = std::move(*checkpoints);
  loaded.study.records = std::move(*records);
  loaded.recordsFolder = folder + "/records";
  loaded.ownKey = keyFile.empty();
  // A key given with --key takes the place of the export's copy, which is then not read at all.
  const std::string keyPath = loaded.ownKey ? folder + "/" + kExportKeyName : keyFile;
  std::optional<std::string> key = ReadWhole(keyPath, problem);
  if (!key) return std::nullopt;
  loaded.keyText = std::move(*key);
  loaded.keySource = loaded.ownKey ? "the export's own: it shows only that the export agrees "
                                     "with itself; give --key the key the study announced"
                                   : keyPath;
  return loaded;
}

// The public log of the server at `url`, read as anyone may: its entries page by page and its
// latest checkpoint, with record files made from the entries' own lines (written to `scratch`
// for the report); the server's /api/key unless `keyFile` names the key.
std::optional<Loaded> LoadServer(const std::string& url, const std::string& keyFile,
                                 const std::filesystem::path& scratch, std::string& problem) {
  auto address = participant::ParseStudyAddress(url);
  if (const std::string* why = std::get_if<std::string>(&address)) {
    problem = *why;
    return std::nullopt;
  }
  participant::HttpClient client(std::get<participant::StudyAddress>(address),
                                 std::chrono::seconds(30));
  // Fetches one path of the server. Anything but status 200 is a failure, with problem set to the
  // client's reason or to a text such as "<url>/api/key answered 404".
  const auto get = [&](const std::string& path) -> std::optional<std::string> {
    const participant::HttpOutcome outcome = client.Send(participant::HttpMethod::Get, path);
    if (!outcome.ok() || outcome.reply->status != 200) {
      problem = outcome.ok() ? url + path + " answered " + std::to_string(outcome.reply->status)
                             : outcome.failure;
      return std::nullopt;
    }
    return outcome.reply->body;
  };
  Loaded loaded;
  // The checkpoint comes first because its size fixes how many entries are asked for. Entries
  // added to the log while this runs stay outside the check.
  std::optional<std::string> checkpoint = get("/api/checkpoint");
  if (!checkpoint) return std::nullopt;
  const study::CheckpointNoteText note = study::ReadCheckpointNote(*checkpoint);
  if (!note.checkpoint) {
    problem = url + "/api/checkpoint: " + note.problem;
    return std::nullopt;
  }
  // The name is a label for this checkpoint, not a file: nothing is written under it.
  loaded.study.checkpoints.push_back({"latest (from /api/checkpoint)", *checkpoint});
  // Entry 0 alone, since a plan may hold line ends; then the trials, a line each, page by page.
  const std::uint64_t size = note.checkpoint->size;
  std::optional<std::string> plan = size > 0 ? get("/api/entries?start=0&end=1") : std::nullopt;
  if (!plan || plan->empty()) {
    // An empty problem means that get reported no failure, so this message is used. A reason that
    // get has set is kept.
    if (problem.empty()) problem = url + " signs an empty log";
    return std::nullopt;
  }
  // The last character of the reply is taken as the line end that closes the entry. The plan is
  // kept without it, and entries gets it back in the next lines.
  plan->pop_back();
  loaded.study.plan = *plan;
  loaded.study.entries = *plan + "\n";
  std::map<std::string, std::string> records;
  // start moves on by one for each line received, so the server may choose its page size. With a
  // size of 120 and pages of 50 lines the requests start at 1, 51 and 101.
  for (std::uint64_t start = 1; start < size;) {
    std::optional<std::string> page = get("/api/entries?start=" + std::to_string(start) +
                                          "&end=" + std::to_string(size));
    // The page must end with a line end. This way the search for '\n' below always finds one, and
    // each page moves start on by at least one entry.
    if (!page || page->empty() || page->back() != '\n') {
      if (problem.empty()) problem = url + "/api/entries gave no whole entries from " +
                                     std::to_string(start);
      return std::nullopt;
    }
    loaded.study.entries += *page;
    for (std::size_t at = 0; at < page->size();) {
      const std::size_t end = page->find('\n', at);
      // With exceptions turned off, text that is not JSON gives a value that is no object. Such an
      // entry makes no record line, but it stays in entries for the audit and still counts in
      // start.
      const nlohmann::json entry =
          nlohmann::json::parse(page->substr(at, end - at), nullptr, false);
      if (entry.is_object() && entry.contains("line") && entry["line"].is_string()) {
        const std::string line = entry["line"];
        // The stem stands in columns 36 to 43 of the record line, so a line shorter than 43
        // characters has no whole stem and goes under "unnamed".
        std::string stem = line.size() >= 43 ? line.substr(35, 8) : std::string("unnamed");
        // The field is padded with blanks: "A" followed by seven blanks becomes "A".
        stem.erase(stem.find_last_not_of(' ') + 1);
        // Lines with the same stem are collected in log order, each closed with CR LF, so one stem
        // gives one record file.
        records[stem] += line + "\r\n";
      }
      at = end + 1;
      ++start;
    }
  }
  std::error_code error;
  // The error is not looked at here: if the folder could not be made, creating the first file in
  // it fails below and is reported there.
  std::filesystem::create_directories(scratch, error);
  for (const auto& [stem, bytes] : records) {
    loaded.study.records.push_back({stem + std::string(kRecordExtension), bytes});
    const std::string path = (scratch / (stem + std::string(kRecordExtension))).string();
    Opened created = CreateNew(path, 0600);
    // The order matters: the file is touched only after it was created, and closed only after the
    // write succeeded. The close is checked too, because a write error may show up only then.
    if (!created.ok() || !WriteAll(created.file(), bytes).ok() || !created.file().Close().ok()) {
      problem = "cannot write " + path;
      return std::nullopt;
    }
  }
  loaded.recordsFolder = scratch.string();
  loaded.ownKey = keyFile.empty();
  if (loaded.ownKey) {
    // Fetched from the same server as the log, so a match shows agreement between the two and
    // nothing about who runs the server. keySource says so in the output.
    std::optional<std::string> key = get("/api/key");
    if (!key) return std::nullopt;
    loaded.keyText = *key;
    loaded.keySource = "the server's own /api/key: it shows only that the log agrees with "
                       "itself; give --key the key the study announced";
  } else {
    std::optional<std::string> key = ReadWhole(keyFile, problem);
    if (!key) return std::nullopt;
    loaded.keyText = *key;
    loaded.keySource = keyFile;
  }
  return loaded;
}

// Returns the exit code as well as printing, so a caller can leave with a single return statement.
// The message goes to the error stream, apart from the verdict and the report.
int BadInput(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  return report::kExitBadInput;
}

}  // namespace

// Looks for --study alone or with "=" before any option parsing. The scan starts after the
// program's name and stops at "--", since what follows that is not an option.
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
  // Options unknown here are kept instead of refused. They are handed on to the report at the end.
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
    // CLI11 reports a request for help as a ParseError too. Its exit prints the text and returns 0
    // for help, which becomes kExitWritten. Other parse errors become kExitBadArguments.
    return app.exit(e) == 0 ? report::kExitWritten : report::kExitBadArguments;
  }

  std::string problem;
  // A server's public log goes through a scratch folder of its own, for the report.
  const bool server = folder.starts_with("http://") || folder.starts_with("https://");
  // The clock's tick count in the name keeps one run's folder apart from another's. LoadServer
  // creates the folder, so a check of an export leaves this path unused.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() /
      ("morvane-study-check-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Removes the scratch folder on every return below. The report's return value is computed before
  // destructors run, so the record files are still there while the report reads them.
  struct Cleanup {
    const std::filesystem::path& path;
    ~Cleanup() {
      std::error_code ignored;
      // The overload with an error code does not throw, which a destructor must not do. A path
      // that was never created is no error.
      std::filesystem::remove_all(path, ignored);
    }
  } cleanup{scratch};
  std::optional<Loaded> loaded = server ? LoadServer(folder, keyFile, scratch, problem)
                                        : LoadFolder(folder, keyFile, problem);
  if (!loaded) return BadInput(problem);
  // A reference into loaded, which must therefore stay alive and unchanged until the audit is
  // done.
  const study::ExportedStudy& exported = loaded->study;
  const std::optional<study::VerifierKey> key = study::ParseVerifierKey(loaded->keyText);
  if (!key) return BadInput(loaded->keySource + " is not a verifier key (<origin>+<key id>+<key>)");

  std::vector<study::HeldReceipt> receipts;
  if (!receiptsFolder.empty()) {
    auto files = ReadFolder(receiptsFolder, ".jsonl", problem);
    if (!files) return BadInput(problem);
    for (const study::ExportFile& file : *files) {
      auto read = study::ReadReceipts(file.bytes, file.name, problem);
      // problem starts with what ReadReceipts reported, so the folder is put in front of it to
      // make the file easy to find.
      if (!read) return BadInput(receiptsFolder + "/" + problem);
      receipts.insert(receipts.end(), read->begin(), read->end());
    }
  }

  const study::StudyAudit audit = study::AuditStudy(exported, *key, receipts);
  std::cout << "study: " << key->origin << "\n"
            << "key: " << study::VerifierKeyText(*key) << " (" << loaded->keySource << ")\n";
  if (server) {
    std::cout << "source: the public log of " << folder
              << ", its latest checkpoint only; the record files are made from its own lines\n";
  }
  // The findings are printed before the verdict is looked at, so they appear for a study that
  // fails as well.
  for (const std::string& finding : audit.findings) std::cout << finding << "\n";
  if (!audit.verified) {
    std::cout << "NOT VERIFIED: " << audit.problem << "\n\n" << study::WhatTheLogProves();
    std::cout.flush();
    // A study that fails the audit gets no report: its figures would rest on records the log does
    // not bear out.
    return report::kExitBadInput;
  }
  // The flush puts the verdict out before the report starts writing, so the order holds even if
  // the report writes by another way than cout.
  std::cout << "verified\n\n" << study::WhatTheLogProves() << "\n" << std::flush;

  // The figures: the report over the export's record files, with the options left over.
  std::vector<std::string> rest = app.remaining();
  // The report parses its arguments like a command line, so the program's name must stand first.
  // One leftover option x gives: morvane-report, x, records folder.
  rest.insert(rest.begin(), kProgram);
  rest.push_back(loaded->recordsFolder);
  std::vector<const char*> reportArguments;
  // These pointers refer to the strings in rest, so rest must not change from here until the
  // report returns.
  for (const std::string& argument : rest) reportArguments.push_back(argument.c_str());
  return report::RunReportCommand(static_cast<int>(reportArguments.size()), reportArguments.data());
}

}  // namespace morvane::audit
