// The study's export: one tar (POSIX ustar) of plan.json, entries.jsonl, checkpoints/ and
// records/PNNNN.ESP, each participant's trials as a classic record file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "study/study_store.h"

namespace morvane::study {

// A file of the archive: its path inside it and its bytes.
struct ArchiveFile {
  std::string path;
  std::string bytes;
};

// The archive's bytes. entries.jsonl is every entry's bytes followed by a line feed, entry 0
// (plan.json's bytes) first; `checkpoints` go under checkpoints/, `extra` at the top. Every
// file is dated `unixSeconds`.
[[nodiscard]] std::string ExportTar(std::string_view planBytes,
                                    const std::vector<std::string>& entries,
                                    const std::vector<StoredLine>& lines,
                                    const std::vector<ArchiveFile>& checkpoints,
                                    const std::vector<ArchiveFile>& extra,
                                    std::int64_t unixSeconds);

// The files of a ustar archive in order; false for bytes that are not one.
[[nodiscard]] bool ReadTar(std::string_view archive, std::vector<ArchiveFile>& files);

}  // namespace morvane::study
