// The embedded store of a study: one SQLite file in write-ahead mode with full syncs, written
// by one thread that commits every request handed in meanwhile as one transaction.
#pragma once

#include <memory>
#include <string>

#include "study/study_store.h"

namespace morvane::store {

// Opens (or creates) the study's store at `path`. Null with a sentence in `fault` when it
// cannot be opened or is not a study's store.
[[nodiscard]] std::unique_ptr<study::StudyStore> OpenSqliteStore(const std::string& path,
                                                                 std::string& fault);

}  // namespace morvane::store
