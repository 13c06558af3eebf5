// The study's store on a PostgreSQL server (libpq), which several morvane-server processes may
// share: the log's indexes and tree nodes are taken under one row lock in the committing transaction.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "study/study_store.h"

namespace morvane::store {

// True for a --database value this store serves: postgresql://… or postgres://….
[[nodiscard]] bool IsPostgresUri(std::string_view uri);

// The URI with any password replaced by "***", for messages.
[[nodiscard]] std::string RedactedUri(std::string_view uri);

// Connects to the database at `uri` and brings its schema to this version, applying the
// migrations it lacks. Null with a sentence in `fault` when the server cannot be reached or
// holds a newer schema than this program knows.
[[nodiscard]] std::unique_ptr<study::StudyStore> OpenPostgresStore(const std::string& uri,
                                                                   std::string& fault);

}  // namespace morvane::store
