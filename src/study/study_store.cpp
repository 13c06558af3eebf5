// What every store can do through the others: the hits read back from the log's entries.
#include "study/study_store.h"

#include <nlohmann/json.hpp>

namespace morvane::study {

std::string StudyStore::HitsInLogOrder() {
  std::string hits;
  const std::uint64_t count = EntryCount();
  for (std::uint64_t start = 1; start < count; start += 4096) {
    for (const std::string& entry : Entries(start, std::min(count, start + 4096))) {
      const auto trial = nlohmann::json::parse(entry, nullptr, false);
      hits.push_back(trial.is_object() && trial.value("hit", false) ? '1' : '0');
    }
  }
  return hits;
}

}  // namespace morvane::study
