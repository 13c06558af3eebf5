// morvane-report --study: a study's export checked against the study's key, then the report of
// its record files; the check's verdict, with what it proves and what it cannot, comes first.
#pragma once

#include <string_view>

namespace morvane::audit {

// Whether the arguments ask for a study's check (--study given).
[[nodiscard]] bool AsksForStudyCheck(int argc, const char* const* argv);

// Runs `morvane-report --study DIR [--key FILE] [--receipts DIR] [report options]`: checks the
// unpacked export in DIR (plan.json, entries.jsonl, checkpoints/, records/) against the key in
// FILE (or the export's own key.txt, which only shows that the export agrees with itself) and
// the receipts files (*.jsonl) in the receipts folder, writes the findings and "verified" or
// the first thing that does not hold to standard output, then the report of DIR/records with
// the other options. Exit codes: 0 verified and written; 1 bad arguments; 2 an input could not
// be read, or the study does not verify (no report is written then).
[[nodiscard]] int RunStudyCheck(int argc, const char* const* argv);

}  // namespace morvane::audit
