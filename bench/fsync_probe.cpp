// The disk's own rate of small durable writes in one folder: a record line's worth of bytes
// written, then synced, over and over for a bounded time; the ceiling of one sync per answer.
//
// Usage: fsync_probe DIR [SECONDS] [BYTES]   (2 s and 44 bytes, a 43-character line and its end)
//
// Two ways, each for SECONDS (and at most a million writes): appended to a growing file and
// fsync'd, as a log that grows; written over the same bytes and fdatasync'd, as SQLite's WAL
// does once it starts again from its head. Prints per way the syncs a second and the p50/p99 of
// one write and its sync; the probe's file is removed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kMostWrites = 1000000;

enum class Way { AppendFsync, OverwriteFdatasync };

struct Rate {
  long writes = 0;
  double seconds = 0;
  std::vector<double> micros;
};

// Runs one way on the file at path for the given time; false (errno set) if a write or sync failed.
bool Measure(const std::string& path, Way way, double seconds, std::size_t bytes, Rate& rate) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string line(bytes, 'x');
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  bool ok = true;
  while (rate.writes < kMostWrites) {
    const auto before = Clock::now();
    if (before >= end) break;
    const ssize_t written = way == Way::AppendFsync
                                ? write(fd, line.data(), line.size())
                                : pwrite(fd, line.data(), line.size(), 0);
    if (written != static_cast<ssize_t>(line.size()) ||
        (way == Way::AppendFsync ? fsync(fd) : fdatasync(fd)) != 0) {
      ok = false;
      break;
    }
    rate.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    ++rate.writes;
  }
  rate.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(fd);
  unlink(path.c_str());
  return ok;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[rank];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: fsync_probe DIR [SECONDS] [BYTES]\n");
    return 1;
  }
  const std::string path = std::string(argv[1]) + "/fsync_probe.tmp";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  const long bytes = argc > 3 ? std::atol(argv[3]) : 44;
  if (seconds <= 0 || seconds > 600 || bytes < 1 || bytes > (1 << 20)) {
    std::fprintf(stderr, "fsync_probe: SECONDS is 0 to 600, BYTES 1 to 1048576\n");
    return 1;
  }
  const struct {
    Way way;
    const char* name;
  } ways[] = {{Way::AppendFsync, "append+fsync"}, {Way::OverwriteFdatasync, "overwrite+fdatasync"}};
  for (const auto& [way, name] : ways) {
    Rate rate;
    if (!Measure(path, way, seconds, static_cast<std::size_t>(bytes), rate)) {
      std::perror(("fsync_probe: " + path).c_str());
      return 2;
    }
    std::printf("%s %ld B: %.0f syncs/s, p50 %.3f ms p99 %.3f ms (%ld in %.2f s)\n", name, bytes,
                static_cast<double>(rate.writes) / rate.seconds, Percentile(rate.micros, 0.5) / 1000,
                Percentile(rate.micros, 0.99) / 1000, rate.writes, rate.seconds);
  }
  return 0;
}
