// Fuzz target for the summary reader: any bytes as NONAME.ESP, read back, and the attempts and
// hits held against the plain model of the line layout; every line the record parse accepts
// is written back to the same characters.
#include <cstdint>
#include <string_view>

#include "analysis/summary_reader.h"
#include "record/trial_record.h"
#include "fuzz_support.h"
#include "machine/platform.h"
#include "record_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvane::fuzz::EnterWorkDirectory();
  morvane::fuzz::WriteWholeFile("NONAME.ESP", data, size);

  morvane::fuzz::QuietHost host;
  morvane::Platform platform(host);
  const std::optional<morvane::SummaryCounts> counts =
      morvane::ReadSummaryCounts(platform, morvane::StemOf("NONAME.ESP"));
  if (!counts) morvane::fuzz::Broken("an existing record file was not read");

  const morvane::fuzz::ModelCounts model = morvane::fuzz::CountModel(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (counts->attempts != model.attempts) morvane::fuzz::Broken("attempts differ from the model");
  if (counts->hits != model.hits) morvane::fuzz::Broken("hits differ from the model");

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view text = rest.substr(0, end);
    const morvane::ParsedTrial parsed = morvane::ParseTrial(text);
    if (parsed.ok() && morvane::FormatTrial(parsed.trial) != text) {
      morvane::fuzz::Broken("an accepted record line is written back differently");
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return 0;
}
