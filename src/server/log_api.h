// The study log's endpoints: the latest checkpoint, the verifier key, inclusion and consistency
// proofs, and the entries themselves, every range checked against the log before it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "server/api.h"
#include "study/study_log.h"
#include "study/study_store.h"

namespace morvane::server {

// How many entries one answer of /api/entries holds at most, and about how many bytes; a longer
// range is answered in pages, the header Entries-Next giving where the next one starts.
struct EntryPaging {
  std::uint64_t mostEntries = 1000;
  std::size_t mostBytes = 1 << 20;
};

// The answer when the request is for one of the log's endpoints (GET /api/checkpoint, /api/key,
// /api/proof?entry=N&size=S, /api/consistency?from=A&to=B, /api/entries?start=A&end=B);
// nothing for any other path. A range outside the log, a missing or malformed number: 400.
// An entry holding a line feed (the plan may) is answered alone, so lines never run together.
[[nodiscard]] std::optional<ApiResponse> AnswerLogRequest(const ApiRequest& request,
                                                          const study::StudyLog& log,
                                                          study::StudyStore& store,
                                                          EntryPaging paging = {});

}  // namespace morvane::server
