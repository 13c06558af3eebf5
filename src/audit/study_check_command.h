// morvane-report --study: a study's export checked against the study's key, then the report of
// its record files; the check's verdict, with what it proves and what it cannot, comes first.
#pragma once

#include <string_view>

namespace morvane::audit {

// Whether the arguments ask for a study's check (--study given).
[[nodiscard]] bool AsksForStudyCheck(int argc, const char* const* argv);

// Runs `morvane-report --study DIR|URL [--key FILE] [--receipts DIR] [report options]`: checks
// the unpacked export in DIR (plan.json, entries.jsonl, checkpoints/, records/), or the public
// log of the server at the http:// URL (its entries and latest checkpoint), against the key in
// FILE (else the export's key.txt or the server's /api/key, which only show that the study
// agrees with itself) and the receipts files (*.jsonl) in the receipts folder; writes the
// findings and "verified" or the first thing that does not hold to standard output, then the
// report of the record files with the other options. Exit codes: 0 verified and written; 1 bad
// arguments; 2 an input could not be read, or the study does not verify (no report then).
[[nodiscard]] int RunStudyCheck(int argc, const char* const* argv);

}  // namespace morvane::audit
