// Time and memory of the two analyses on record files of growing size: the readers alone, and
// the summary screen with the detailed screen behind it, in process on a silent host.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "analysis/detailed_reader.h"
#include "analysis/summary_reader.h"
#include "analysis/summary_screen.h"
#include "machine/platform.h"
#include "settings/settings.h"
#include "symbols/image_store.h"

namespace {

namespace fs = std::filesystem;

// Serves the keys M (to the detailed screen), Q (back), Q (out of the summary) over and over.
class SilentHost final : public morvane::Host {
 public:
  std::optional<std::string> Prepare(morvane::StartStage) override { return std::nullopt; }
  void CloseScreen() override {}
  void WriteTextLine(std::string_view) override {}
  void Present(const morvane::Framebuffer&, const morvane::Palette&) override {}
  std::uint8_t WaitKey() override { return static_cast<std::uint8_t>("MQQ"[next_++ % 3]); }
  void ToneOn(int) override {}
  void ToneOff() override {}
  void SleepUntil(morvane::Millis) override {}
  morvane::Millis Now() override { return 0; }
  morvane::ClockReading LocalTime() override { return {}; }
  std::uint64_t Entropy() override { return 0; }

 private:
  unsigned next_ = 0;
};

// A folder holding NONAME.ESP with `lines` random trials, made the working directory.
class RecordFolder {
 public:
  explicit RecordFolder(std::int64_t lines, std::size_t extraLineLength = 0) {
    std::string pattern = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    std::ofstream out(path_ / "NONAME.ESP", std::ios::binary);
    std::mt19937 random(1);
    std::uniform_int_distribution<int> place(1, 5), seconds(0, 30);
    std::string digits = "12345";
    char line[64];
    for (std::int64_t i = 0; i < lines; ++i) {
      const int target = place(random), answer = place(random);
      std::shuffle(digits.begin(), digits.end(), random);
      std::snprintf(line, sizeof line, "%d%d%c2%s11C1993- 7- 414: 5: 9%5dNONAME  ", target, answer,
                    target == answer ? 'H' : 'M', digits.c_str(), seconds(random));
      out << line;
      // Written in pieces, so the fixture itself holds no long line.
      for (std::size_t written = 0; i == 0 && written < extraLineLength; written += 1024) {
        out << std::string(std::min<std::size_t>(1024, extraLineLength - written), 'x');
      }
      out << "\r\n";
    }
    previous_ = fs::current_path();
    fs::current_path(path_);
  }
  ~RecordFolder() {
    fs::current_path(previous_);
    fs::remove_all(path_);
  }

 private:
  fs::path path_, previous_;
};

struct Screen {
  Screen() {
    int driver = 0, mode = 1;
    platform.InitGraph(driver, mode, "");
  }
  SilentHost host;
  morvane::Platform platform{host};
};

// The peak resident size of the process so far; runs go from small files to large, so a
// reader whose memory grew with the file would raise it.
void ReportPeakMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kb"] = static_cast<double>(usage.ru_maxrss);
}

void BM_ReadSummaryCounts(benchmark::State& state) {
  const RecordFolder folder(state.range(0));
  Screen screen;
  const morvane::RecordStem stem = morvane::StemOf("NONAME.ESP");
  for (auto _ : state) benchmark::DoNotOptimize(morvane::ReadSummaryCounts(screen.platform, stem));
  ReportPeakMemory(state);
}
BENCHMARK(BM_ReadSummaryCounts)->Arg(1024)->Arg(65535)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_ReadDetailedCounts(benchmark::State& state) {
  const RecordFolder folder(state.range(0));
  Screen screen;
  const morvane::RecordStem stem = morvane::StemOf("NONAME.ESP");
  for (auto _ : state) benchmark::DoNotOptimize(morvane::ReadDetailedCounts(screen.platform, stem));
  ReportPeakMemory(state);
}
BENCHMARK(BM_ReadDetailedCounts)->Arg(1024)->Arg(65535)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// One call of the summary screen: it reads and draws, then M shows the detailed screen, which
// reads twice and draws, then Q and Q: the whole of menu choice A with MORE Analysis.
void BM_SummaryThenDetailedScreen(benchmark::State& state) {
  const RecordFolder folder(state.range(0));
  Screen screen;
  morvane::Settings settings;
  morvane::ImageStore images = morvane::ImageStore::Allocate();
  for (auto _ : state) {
    char key = 'X';
    morvane::ShowSummaryAnalysis(screen.platform, settings, images.noticeSave, key);  // M: the detailed screen
    morvane::ShowSummaryAnalysis(screen.platform, settings, images.noticeSave, key);  // Q: done
    benchmark::DoNotOptimize(key);
  }
  ReportPeakMemory(state);
}
BENCHMARK(BM_SummaryThenDetailedScreen)->Arg(65535)->Unit(benchmark::kMillisecond);

// A first line of 1 MB: read once per pass, never held.
void BM_ReadDetailedCountsWithAHugeLine(benchmark::State& state) {
  const RecordFolder folder(65535, 1 << 20);
  Screen screen;
  const morvane::RecordStem stem = morvane::StemOf("NONAME.ESP");
  for (auto _ : state) benchmark::DoNotOptimize(morvane::ReadDetailedCounts(screen.platform, stem));
  ReportPeakMemory(state);
}
BENCHMARK(BM_ReadDetailedCountsWithAHugeLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
