// What the study's public log costs: an answer's commit with and without the tree's nodes at
// 10^3 and 10^6 entries, proofs over the stored tree, and the check of an export of 10^6 entries
// beside sha256sum over the same bytes. Prints figures and ratios; asserts nothing.
// Usage: study_log_bench [FOLDER]   (a scratch folder on the disk to measure; default /tmp)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "record/trial_record.h"
#include "store/sqlite_log.h"
#include "study/checkpoint.h"
#include "study/dealing.h"
#include "study/signing_key.h"
#include "study/study_audit.h"
#include "study/trial_entry.h"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Runs one or more statements parted by semicolons. A failure prints SQLite's message and ends the
// program with 2, so callers go on without checking anything.
void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "study_log_bench: %s: %s\n", sql.c_str(), error);
    std::exit(2);
  }
}

// A trial's entry as the server writes one, its line and fields in agreement.
std::string TrialEntry(std::uint64_t index, std::mt19937_64& random) {
  TrialRecord trial;
  std::array<int, 5> symbols = {1, 2, 3, 4, 5};
  std::shuffle(symbols.begin(), symbols.end(), random);
  trial.placeSymbols = symbols;
  trial.targetPlace = static_cast<int>(random() % 5) + 1;
  trial.answer = static_cast<int>(random() % 5) + 1;
  // The outcome follows from the two places, and the text below takes its fields and its line from
  // this one trial, so that the two cannot disagree.
  trial.outcome = trial.targetPlace == trial.answer ? Outcome::Hit : Outcome::Miss;
  trial.colourCode = '2';
  trial.trialDate = {2026, 12, 20};
  trial.startTime = {14, 0, 0};
  trial.elapsedSeconds = 2;
  // Fifty indexes to a participant, in two runs of 25. Index 137 gives 137 / 50 + 1 = participant
  // 3, 37 / 25 + 1 = run 2 and 137 % 25 + 1 = trial 13.
  const std::int64_t participant = static_cast<std::int64_t>(index / 50) + 1;
  trial.fileStem = study::ParticipantStem(participant);
  std::string places;
  for (const int symbol : symbols) places += static_cast<char>('0' + symbol);
  char nonce[65];
  for (int i = 0; i < 64; ++i) nonce[i] = "0123456789abcdef"[random() % 16];
  nonce[64] = '\0';
  char text[1024];
  std::snprintf(
      text, sizeof text,
      "{\"participant\":%lld,\"run\":%llu,\"index\":%llu,\"test_type\":\"C\","
      "\"places\":\"%s\",\"target\":%d,\"answer\":%d,\"hit\":%s,\"elapsed_ms\":2400,"
      "\"time\":\"2026-12-20T14:00:00.000Z\",\"server_elapsed_ms\":2410,"
      "\"commitment\":\"%s\",\"nonce\":\"%s\",\"line\":\"%s\"}",
      static_cast<long long>(participant), static_cast<unsigned long long>(index % 50 / 25 + 1),
      static_cast<unsigned long long>(index % 25 + 1), places.c_str(), trial.targetPlace,
      trial.answer, trial.outcome == Outcome::Hit ? "true" : "false",
      study::CommitmentHex(trial.targetPlace, nonce).c_str(), nonce, FormatTrial(trial).c_str());
  return text;
}

// A store's tables holding `count` entries and the tree over them, written fast (no syncs).
void Fill(sqlite3* db, std::uint64_t count, std::mt19937_64& random) {
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
  Exec(db,
       "CREATE TABLE entries(idx INTEGER PRIMARY KEY, bytes BLOB NOT NULL);"
       "CREATE TABLE trials(id INTEGER PRIMARY KEY, line TEXT, entry INTEGER);");
  Exec(db, store::kLogSchema);
  store::SqliteNodes nodes(db);
  sqlite3_stmt* add = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO entries(idx, bytes) VALUES (?, ?)", -1, &add, nullptr);
  Exec(db, "BEGIN");
  for (std::uint64_t i = 0; i < count; ++i) {
    // Entry 0 is the plan, so the trials begin at index 1 and `count` includes the plan. The row's
    // idx is also the leaf's place in the tree.
    const std::string entry = i == 0 ? std::string("{\"study\":\"bench\"}") : TrialEntry(i, random);
    sqlite3_bind_int64(add, 1, static_cast<sqlite3_int64>(i));
    // SQLITE_TRANSIENT makes SQLite copy the bytes: the binding stays after the reset, while
    // `entry` ends with this pass.
    sqlite3_bind_blob(add, 2, entry.data(), static_cast<int>(entry.size()), SQLITE_TRANSIENT);
    sqlite3_step(add);
    // A statement that has been stepped takes new bindings only after a reset.
    sqlite3_reset(add);
    if (!store::AppendLeaf(nodes, i, entry)) std::exit(2);
    // Commits in batches of 100000, the first after i = 99999. With a count of 1000000 the last
    // pass opens an empty transaction, which the COMMIT after the loop closes.
    if (i % 100000 == 99999) Exec(db, "COMMIT; BEGIN");
  }
  // The COMMIT comes first because SQLite does not change the synchronous level inside a
  // transaction. FULL makes each later commit wait for its sync, which the first timing round
  // measures.
  Exec(db, "COMMIT; PRAGMA synchronous=FULL;");
  sqlite3_finalize(add);
}

// One answer's commit as the store makes it: the entry and the trial's row, with the tree's
// nodes when `withLog`; the time it took.
double Answer(sqlite3* db, store::SqliteNodes& nodes, std::uint64_t index, const std::string& entry,
              bool withLog) {
  // The clock runs from before the lock is taken until COMMIT returns, so a synced commit includes
  // its wait for the disk. The caller has built the entry's text beforehand, outside the measured
  // time.
  const auto start = Clock::now();
  Exec(db, "BEGIN IMMEDIATE");
  Exec(db,
       "INSERT INTO entries(idx, bytes) VALUES (" + std::to_string(index) + ", '" + entry + "')");
  Exec(db, "INSERT INTO trials(line, entry) VALUES ('line', " + std::to_string(index) + ")");
  if (withLog && !store::AppendLeaf(nodes, index, entry)) std::exit(2);
  Exec(db, "COMMIT");
  return Seconds(Clock::now() - start);
}

// Sorts its own copy, leaving the caller's order alone. It needs at least one value; of an even
// count it takes the upper middle one, so 150 values give the 76th smallest.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Fills a fresh database with `size` entries, then times pairs of answers with and without the
// tree, first synced and then unsynced. At a million entries it also times proofs, reading the
// tree back from the file. The database is removed at the end.
void AnswerCost(const fs::path& folder, std::uint64_t size, std::mt19937_64& random) {
  const fs::path file = folder / ("log-" + std::to_string(size) + ".sqlite");
  fs::remove(file);
  // In WAL mode SQLite keeps these two beside the database, and leftovers of a broken run must not
  // meet the new file. Removing a file that is not there is no error.
  fs::remove(file.string() + "-wal");
  fs::remove(file.string() + "-shm");
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Fill(db, size, random);
  store::SqliteNodes nodes(db);
  // The two kinds in turn, so that the disk's moods fall on both alike. An answer without the
  // log leaves the tree behind its entries; its entry is removed again before the next pair.
  constexpr int kPairs = 150;
  std::vector<double> with, without;
  // The filled entries are 0 to size - 1, so this is the first free index.
  std::uint64_t next = size;
  for (int pair = 0; pair < kPairs; ++pair) {
    const std::string entry = TrialEntry(next, random);
    // From 1000 entries, the first pair stores index 1000 with the log and 1001 without. Deleting
    // 1001 frees that index for the next pair's logged answer, so entries and leaves stay in step.
    // Both answers of a pair store the same text, so they differ only in the tree's work.
    with.push_back(Answer(db, nodes, next, entry, true));
    ++next;
    without.push_back(Answer(db, nodes, next, entry, false));
    Exec(db, "DELETE FROM entries WHERE idx = " + std::to_string(next));
  }
  Exec(db, "PRAGMA synchronous=OFF");
  std::vector<double> withCpu, withoutCpu;
  for (int pair = 0; pair < kPairs; ++pair) {
    const std::string entry = TrialEntry(next, random);
    withCpu.push_back(Answer(db, nodes, next, entry, true));
    ++next;
    withoutCpu.push_back(Answer(db, nodes, next, entry, false));
    Exec(db, "DELETE FROM entries WHERE idx = " + std::to_string(next));
  }
  sqlite3_close(db);
  // Seconds become milliseconds, and the ratio a percentage: 5.5 ms against 5.0 ms prints +10.0 %.
  // Noise can make it negative.
  std::printf(
      "answer commit at %8llu entries, synced:   with the log %7.3f ms, without %7.3f ms, "
      "the log adds %+5.1f %% (goal at most 10 %%)\n",
      static_cast<unsigned long long>(size), Median(with) * 1e3, Median(without) * 1e3,
      (Median(with) / Median(without) - 1) * 100);
  std::printf(
      "answer commit at %8llu entries, no sync:  with the log %7.3f ms, without %7.3f ms, "
      "the log adds %+5.1f %% (the processor's share alone)\n",
      static_cast<unsigned long long>(size), Median(withCpu) * 1e3, Median(withoutCpu) * 1e3,
      (Median(withCpu) / Median(withoutCpu) - 1) * 100);
  if (size >= 1000000) {
    // Proofs from the stored tree, as the endpoints make them.
    std::string fault;
    auto reader = store::SqliteLogReader::Open(file.string(), fault);
    const study::MerkleTree tree(*reader);
    // Only the logged answers added leaves: 1000000 from the fill and 150 from each of the two
    // rounds make 1000300.
    const std::uint64_t entries = tree.Size();
    constexpr int kProofs = 2000;
    // Summing the path lengths uses every proof's result, so the calls cannot be dropped as dead
    // work.
    std::size_t hashes = 0;
    auto start = Clock::now();
    for (int i = 0; i < kProofs; ++i)
      hashes += tree.InclusionProof(random() % entries, entries).path.size();
    const double inclusion = Seconds(Clock::now() - start) / kProofs;
    start = Clock::now();
    for (int i = 0; i < kProofs; ++i) {
      // Here the random number is a tree size from 1 to `entries`; for the inclusion proofs above
      // it is a leaf's index, from 0 to entries - 1.
      hashes += tree.ConsistencyProof(random() % entries + 1, entries).path.size();
    }
    const double consistency = Seconds(Clock::now() - start) / kProofs;
    start = Clock::now();
    // Each pass asks for a different size, going down from the full tree, so the figure does not
    // rest on the shape of one tree.
    for (int i = 0; i < kProofs; ++i) (void)tree.Head(entries - static_cast<std::uint64_t>(i));
    const double head = Seconds(Clock::now() - start) / kProofs;
    std::printf(
        "proofs at %llu entries: inclusion %.1f us, consistency %.1f us, tree head %.1f us "
        "(%zu hashes given)\n",
        static_cast<unsigned long long>(entries), inclusion * 1e6, consistency * 1e6, head * 1e6,
        hashes);
  }
  fs::remove(file);
  fs::remove(file.string() + "-wal");
  fs::remove(file.string() + "-shm");
}

// Builds a signed export of `size` entries, writes it to disk, then times sha256sum and the
// study's check over the same files. The folder is cleared first, so what an earlier failed run
// left does no harm.
void ExportCheck(const fs::path& folder, std::uint64_t size, std::mt19937_64& random) {
  const fs::path root = folder / "study-export";
  fs::remove_all(root);
  fs::create_directories(root / "checkpoints");
  fs::create_directories(root / "records");
  study::ExportedStudy exported;
  exported.plan = "{\"study\":\"bench\"}";
  // The file ends each entry with a newline, but the tree's leaf is the entry without it.
  exported.entries = exported.plan + "\n";
  study::MemoryNodeStore nodes;
  study::MerkleTree tree(nodes);
  (void)tree.Append(exported.plan);
  std::map<std::string, std::string> records;
  for (std::uint64_t i = 1; i < size; ++i) {
    const std::string entry = TrialEntry(i, random);
    exported.entries += entry + "\n";
    (void)tree.Append(entry);
    // The marker is 8 characters long, so this is where the 43-character record line starts. Its
    // last 8 characters, from offset 35, are the stem padded with spaces: "NONAME  " becomes
    // NONAME.
    const std::size_t line = entry.find("\"line\":\"") + 8;
    std::string stem = entry.substr(line + 35, 8);
    stem.erase(stem.find_last_not_of(' ') + 1);
    records[stem] += entry.substr(line, 43) + "\r\n";
  }
  const study::SigningKey key = study::SigningKey::Generate();
  const std::string origin = study::StudyOrigin(exported.plan);
  // The plan and size - 1 trials make `size` leaves, so this checkpoint covers the whole export.
  exported.checkpoints.push_back(
      {"checkpoint.txt", study::SignCheckpoint({origin, size, *tree.Head(size)}, key)});
  // Each unnamed stream is flushed and closed at the end of its statement, so the files are
  // complete before anything reads them.
  std::ofstream(root / "plan.json", std::ios::binary) << exported.plan;
  std::ofstream(root / "entries.jsonl", std::ios::binary) << exported.entries;
  std::ofstream(root / "checkpoints" / "checkpoint.txt", std::ios::binary)
      << exported.checkpoints[0].bytes;
  for (const auto& [stem, bytes] : records) {
    std::ofstream(root / "records" / (stem + ".ESP"), std::ios::binary) << bytes;
  }
  std::ofstream(root / "key.txt", std::ios::binary) << study::VerifierKeyText(key.Verifier(origin));
  // Emptied so that the check works on what it reads back from the disk, and so that the
  // checkpoint pushed below is the only one.
  exported = {};

  // sha256sum over the same bytes, read from the disk as the check reads them.
  const std::string sum = "cd '" + root.string() +
                          "' && sha256sum plan.json entries.jsonl "
                          "checkpoints/* records/* > /dev/null";
  (void)std::system(sum.c_str());  // warms the page cache for both
  // This time includes starting the shell and sha256sum itself.
  auto start = Clock::now();
  if (std::system(sum.c_str()) != 0) std::exit(2);
  const double sha = Seconds(Clock::now() - start);
  // The check as morvane-report makes it: the files read, then checked.
  start = Clock::now();
  const auto read = [](const fs::path& path) {
    std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
    std::ifstream(path, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  };
  exported.plan = read(root / "plan.json");
  exported.entries = read(root / "entries.jsonl");
  exported.checkpoints.push_back({"checkpoint.txt", read(root / "checkpoints" / "checkpoint.txt")});
  // Only the names come from the map; the bytes are read again from the files, inside the measured
  // time.
  for (const auto& [stem, bytes] : records) {
    exported.records.push_back({stem + ".ESP", read(root / "records" / (stem + ".ESP"))});
  }
  const study::StudyAudit audit = study::AuditStudy(exported, key.Verifier(origin), {});
  const double check = Seconds(Clock::now() - start);
  // The time of a check that did not pass would say nothing about a good export, so no ratio is
  // printed.
  if (!audit.verified) {
    std::fprintf(stderr, "study_log_bench: the export does not verify: %s\n",
                 audit.problem.c_str());
    std::exit(2);
  }
  std::printf(
      "export of %llu entries (%.0f MB): the check %.2f s, sha256sum %.2f s, "
      "%.2f x (goal at most 3 x)\n",
      static_cast<unsigned long long>(size), static_cast<double>(exported.entries.size()) / 1e6,
      check, sha, check / sha);
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? argv[1] : "/tmp";
  // A fixed seed repeats the same trials from run to run. The three calls draw from one generator
  // in turn, so changing their order or sizes changes the data of those after.
  std::mt19937_64 random(20261220);
  AnswerCost(folder, 1000, random);
  AnswerCost(folder, 1000000, random);
  ExportCheck(folder, 1000000, random);
  return 0;
}
