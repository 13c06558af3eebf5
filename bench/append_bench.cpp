// Answer to stored: the time one trial's append takes, its record line and its chain line both on
// the disk, over records of 10, 10^4 and 10^6 lines, beside the same append with no chain to keep.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "record/record_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLine = "33H24152311C1993- 7- 414: 5: 9    3NONAME  ";
constexpr int kDefaultRounds = 51;

enum class Chain { Kept, Absent };

// One record file in a folder of its own, and the time each of its appends took.
struct Subject {
  fs::path folder;
  std::uint64_t lines = 0;
  Chain chain = Chain::Kept;
  std::vector<double> milliseconds;
};

void Enter(const fs::path& folder) {
  if (chdir(folder.c_str()) != 0) std::abort();
}

// The record of `lines` lines, its chain begun over them as the program begins it (or a folder
// in the chain's place, so that no chain work is done), and one append to warm the files up.
void Prepare(const Subject& subject) {
  fs::create_directories(subject.folder);
  Enter(subject.folder);
  {
    std::ofstream record("NONAME.ESP", std::ios::binary);
    const std::string line = std::string(kLine) + "\r\n";
    for (std::uint64_t i = 0; i < subject.lines; ++i) record << line;
  }
  // The first append begins the chain over the lines already there.
  if (subject.chain == Chain::Absent) fs::create_directory("NONAME.ESP.chain");
  if (morvane::AppendTrial(morvane::ParseTrial(kLine).trial) != morvane::AppendResult::Appended) {
    std::abort();
  }
}

void TimeOneAppend(Subject& subject) {
  Enter(subject.folder);
  const morvane::TrialRecord trial = morvane::ParseTrial(kLine).trial;
  const Clock::time_point start = Clock::now();
  if (morvane::AppendTrial(trial) != morvane::AppendResult::Appended) std::abort();
  subject.milliseconds.push_back(
      std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

[[nodiscard]] double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// Usage: append_bench [ROUNDS [LINES...]]   (51 rounds over 10, 10000 and 1000000 lines). The
// files go to $TMPDIR (/tmp unless set): a tmpfs there leaves out the cost of the disk's flush.
// Each round appends once to every record in turn, so that a busy moment of the machine falls
// on all of them alike.
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  std::vector<std::uint64_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10, 10000, 1000000};

  const fs::path work = fs::temp_directory_path() / ("append_bench." + std::to_string(getpid()));
  std::vector<Subject> subjects;
  for (const std::uint64_t lines : sizes) {
    for (const Chain chain : {Chain::Kept, Chain::Absent}) {
      const std::string kind = chain == Chain::Kept ? "kept-" : "absent-";
      subjects.push_back({work / (kind + std::to_string(lines)), lines, chain, {}});
      Prepare(subjects.back());
    }
  }
  for (int round = 0; round < rounds; ++round) {
    for (Subject& subject : subjects) TimeOneAppend(subject);
  }
  Enter("/");
  fs::remove_all(work);

  std::printf("answer to stored in %s, median of %d appends (ms)\n",
              fs::temp_directory_path().c_str(), rounds);
  std::printf("%10s %12s %12s %12s %12s\n", "lines", "with chain", "its worst", "no chain",
              "chain part");
  for (std::size_t i = 0; i < subjects.size(); i += 2) {
    const Subject& kept = subjects[i];
    const Subject& absent = subjects[i + 1];
    std::printf("%10llu %12.3f %12.3f %12.3f %12.3f\n", static_cast<unsigned long long>(kept.lines),
                Median(kept.milliseconds),
                *std::max_element(kept.milliseconds.begin(), kept.milliseconds.end()),
                Median(absent.milliseconds),
                Median(kept.milliseconds) - Median(absent.milliseconds));
  }
  if (sizes.size() > 1) {
    std::printf(
        "ratio %llu : %llu lines, with chain: %.2f (goal: within 2)\n",
        static_cast<unsigned long long>(sizes.back()),
        static_cast<unsigned long long>(sizes.front()),
        Median(subjects[subjects.size() - 2].milliseconds) / Median(subjects[0].milliseconds));
  }
  return 0;
}
