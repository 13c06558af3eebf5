// Fuzz target for the detailed reader: any bytes as NONAME.ESP, read in its two passes, and
// all 24 counts held against the plain model of the line layout.
#include <cstdint>
#include <string_view>

#include "analysis/detailed_reader.h"
#include "fuzz_support.h"
#include "machine/platform.h"
#include "record_model.h"

namespace {

using morvane::fuzz::Broken;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvane::fuzz::EnterWorkDirectory();
  morvane::fuzz::WriteWholeFile("NONAME.ESP", data, size);

  morvane::fuzz::QuietHost host;
  morvane::Platform platform(host);
  const std::optional<morvane::DetailedCounts> counts =
      morvane::ReadDetailedCounts(platform, morvane::StemOf("NONAME.ESP"));
  if (!counts) Broken("an existing record file was not read");

  const morvane::fuzz::ModelCounts model = morvane::fuzz::CountModel(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (counts->symbolHits != model.symbolHits) Broken("symbol hits differ from the model");
  if (counts->placeHits != model.placeHits) Broken("place hits differ from the model");
  if (counts->symbolTrials != model.symbolTrials) Broken("symbol trials differ from the model");
  if (counts->placeTrials != model.placeTrials) Broken("place trials differ from the model");
  if (counts->shortHits != model.shortHits || counts->longHits != model.longHits) {
    Broken("short or long hits differ from the model");
  }
  if (counts->shortTrials != model.shortTrials || counts->longTrials != model.longTrials) {
    Broken("short or long trials differ from the model");
  }
  // Every line is short or long, and no count of hits passes its count of trials.
  if (counts->shortTrials + counts->longTrials != model.attempts) Broken("lines lost by time");
  for (std::size_t k = 0; k < 5; ++k) {
    if (counts->symbolHits[k] > counts->symbolTrials[k] ||
        counts->placeHits[k] > counts->placeTrials[k]) {
      Broken("more hits than trials");
    }
  }
  return 0;
}
