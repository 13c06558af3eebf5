// The SQLite store: a writer thread takes every request waiting, runs them in one transaction
// and answers them after its COMMIT, so that concurrent answers share one sync to disk.
#include "store/sqlite_store.h"

#include <sqlite3.h>

#include "store/sqlite_log.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace morvane::store {
namespace {

using namespace study;

constexpr int kSchemaVersion = 1;
// The most requests one transaction takes, so that one commit never waits on a long queue.
constexpr std::size_t kMostPerCommit = 4096;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS entries(idx INTEGER PRIMARY KEY, bytes BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS participants(
  id INTEGER PRIMARY KEY,
  token_hash TEXT NOT NULL UNIQUE,
  created_ms INTEGER NOT NULL,
  run INTEGER NOT NULL,
  done_in_run INTEGER NOT NULL,
  open_trial INTEGER);
CREATE TABLE IF NOT EXISTS trials(
  id INTEGER PRIMARY KEY,
  participant INTEGER NOT NULL REFERENCES participants(id),
  run INTEGER NOT NULL,
  idx INTEGER NOT NULL,
  places TEXT NOT NULL,
  target INTEGER NOT NULL,
  nonce TEXT NOT NULL,
  commitment TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('open', 'answered', 'quit')),
  answer TEXT,
  elapsed_ms INTEGER,
  answered_ms INTEGER,
  hit INTEGER,
  line TEXT,
  entry INTEGER UNIQUE REFERENCES entries(idx),
  UNIQUE(participant, run, idx));
CREATE TABLE IF NOT EXISTS tree_nodes(level INTEGER NOT NULL, idx INTEGER NOT NULL,
  hash BLOB NOT NULL, PRIMARY KEY(level, idx));
)sql";

// One prepared statement, reset after each use.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) !=
        SQLITE_OK) {
      statement_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  [[nodiscard]] bool ok() const { return statement_ != nullptr; }
  Statement& Bind(int column, std::int64_t value) {
    sqlite3_bind_int64(statement_, column, value);
    return *this;
  }
  Statement& Bind(int column, const std::string& text) {
    sqlite3_bind_text(statement_, column, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int column, const std::string& bytes) {
    sqlite3_bind_blob(statement_, column, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return sqlite3_step(statement_); }
  // Runs a statement that returns no rows; true when it did.
  [[nodiscard]] bool Run() {
    const int result = sqlite3_step(statement_);
    Reset();
    return result == SQLITE_DONE;
  }
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  std::int64_t Int(int column) { return sqlite3_column_int64(statement_, column); }
  bool IsNull(int column) { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string Text(int column) {
    const auto* text = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return text == nullptr
               ? std::string()
               : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Resets a statement on every way out of a read.
struct Resetting {
  Statement& statement;
  ~Resetting() { statement.Reset(); }
};

bool Execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3* OpenConnection(const std::string& path, std::string& fault) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                             SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    fault = "cannot open " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 10000);
  return db;
}

// A participant's row, as the writer reads it before a change.
struct ParticipantRow {
  std::int64_t id = 0;
  std::uint32_t run = 0;
  std::uint32_t doneInRun = 0;
  bool trialOpen = false;
};

class SqliteStore;

// A request waiting for the writer: runs inside the transaction, answers after it.
class Job {
 public:
  virtual ~Job() = default;
  // False when a statement failed: the whole transaction is rolled back.
  [[nodiscard]] virtual bool Run(SqliteStore& store) = 0;
  // committed false: the transaction did not reach the disk, nothing of it is kept.
  virtual void Finish(bool committed) = 0;
  // The entry this job stored, if it stored a trial.
  [[nodiscard]] virtual std::optional<std::uint64_t> StoredEntry() const { return {}; }
};

class SqliteStore final : public StudyStore {
 public:
  SqliteStore(sqlite3* writer, sqlite3* reader) : writer_(writer), reader_(reader) {}
  ~SqliteStore() override {
    Close();
    statements_.reset();
    readStatements_.reset();
    nodes_.reset();
    logReader_.reset();
    sqlite3_close(reader_);
    sqlite3_close(writer_);
  }

  bool Prepare(std::string& fault) {
    if (!Execute(writer_, "PRAGMA journal_mode=WAL") ||
        !Execute(writer_, "PRAGMA synchronous=FULL") ||
        !Execute(writer_, "PRAGMA foreign_keys=ON") || !Execute(writer_, kSchema) ||
        !Execute(writer_, kLogSchema)) {
      fault = std::string("cannot set up the store: ") + sqlite3_errmsg(writer_);
      return false;
    }
    nodes_ = std::make_unique<SqliteNodes>(writer_);
    logReader_ = SqliteLogReader::Open(sqlite3_db_filename(writer_, "main"), fault);
    if (!nodes_->ok() || logReader_ == nullptr) {
      if (fault.empty()) fault = std::string("cannot prepare the log: ") + sqlite3_errmsg(writer_);
      return false;
    }
    Execute(reader_, "PRAGMA query_only=ON");
    statements_ = std::make_unique<Statements>(writer_);
    readStatements_ = std::make_unique<ReadStatements>(reader_);
    if (!statements_->ok() || !readStatements_->ok()) {
      fault = std::string("cannot prepare the store's statements: ") + sqlite3_errmsg(writer_);
      return false;
    }
    return true;
  }

  bool Begin(const std::string& planBytes, std::string& fault) override {
    Statement version(writer_, "SELECT value FROM meta WHERE key = 'schema_version'");
    if (version.Step() == SQLITE_ROW && version.Text(0) != std::to_string(kSchemaVersion)) {
      fault = "the store's schema version " + version.Text(0) + " is not " +
              std::to_string(kSchemaVersion);
      return false;
    }
    version.Reset();
    Statement first(writer_, "SELECT bytes FROM entries WHERE idx = 0");
    if (first.Step() == SQLITE_ROW) {
      if (first.Text(0) != planBytes) {
        fault = "the store holds a study with another plan";
        return false;
      }
    } else {
      first.Reset();
      Statement meta(writer_,
                     "INSERT OR REPLACE INTO meta(key, value) VALUES ('schema_version', ?)");
      Statement plan(writer_, "INSERT INTO entries(idx, bytes) VALUES (0, ?)");
      if (!Execute(writer_, "BEGIN IMMEDIATE") ||
          !meta.Bind(1, std::to_string(kSchemaVersion)).Run() || !plan.BindBlob(1, planBytes).Run() ||
          !Execute(writer_, "COMMIT")) {
        fault = std::string("cannot store the plan: ") + sqlite3_errmsg(writer_);
        Execute(writer_, "ROLLBACK");
        return false;
      }
    }
    first.Reset();
    // Every entry has its leaf in the tree before the first request.
    if (!Execute(writer_, "BEGIN IMMEDIATE") || !CatchUpTree(writer_, *nodes_) ||
        !Execute(writer_, "COMMIT")) {
      fault = "the log's tree does not match its entries";
      Execute(writer_, "ROLLBACK");
      return false;
    }
    if (!LoadNextEntry() || !LoadEnded()) {
      fault = std::string("cannot read the log: ") + sqlite3_errmsg(writer_);
      return false;
    }
    writerThread_ = std::thread([this] { WriteLoop(); });
    return true;
  }

  void AddParticipant(NewParticipant request,
                      std::function<void(ParticipantAdded)> done) override;
  void OpenNewTrial(NewTrial request, std::function<void(TrialOpened)> done) override;
  void Answer(NewAnswer request, Scorer scorer,
              std::function<void(AnswerStored)> done) override;

  std::uint64_t EntryCount() override {
    std::lock_guard lock(readMutex_);
    Statement& count = readStatements_->entryCount;
    Resetting reset{count};
    return count.Step() == SQLITE_ROW ? static_cast<std::uint64_t>(count.Int(0)) : 0;
  }

  std::vector<std::string> Entries(std::uint64_t start, std::uint64_t end) override {
    std::vector<std::string> entries;
    std::lock_guard lock(readMutex_);
    Statement& read = readStatements_->entries;
    Resetting reset{read};
    read.Bind(1, static_cast<std::int64_t>(start)).Bind(2, static_cast<std::int64_t>(end));
    while (read.Step() == SQLITE_ROW) entries.push_back(read.Text(0));
    return entries;
  }

  std::vector<StoredLine> LinesByParticipant() override {
    std::vector<StoredLine> lines;
    std::lock_guard lock(readMutex_);
    Statement& read = readStatements_->lines;
    Resetting reset{read};
    while (read.Step() == SQLITE_ROW) lines.push_back({read.Int(0), read.Text(1)});
    return lines;
  }

  std::uint64_t ParticipantCount() override {
    std::lock_guard lock(readMutex_);
    Statement& count = readStatements_->participantCount;
    Resetting reset{count};
    return count.Step() == SQLITE_ROW ? static_cast<std::uint64_t>(count.Int(0)) : 0;
  }

  study::NodeStore& LogNodes() override { return *logReader_; }
  void KeepCheckpoint(std::uint64_t size, std::string note) override;
  std::vector<std::pair<std::uint64_t, std::string>> Checkpoints() override {
    return logReader_->Checkpoints();
  }

  void UseEndRule(EndRule rule) override { endRule_ = std::move(rule); }

  bool Ended() override { return ended_; }

  std::string HitsInLogOrder() override {
    std::lock_guard lock(readMutex_);
    return ReadHits(readStatements_->hits);
  }

  // On the writer thread: the end rule read after `trials` are stored; true when it ended the
  // study now (kept in the same transaction).
  [[nodiscard]] bool ReadEndRule(std::uint64_t trials, bool& failed) {
    failed = false;
    if (!endRule_.readsAt || !endRule_.readsAt(trials)) return false;
    if (!endRule_.ends(ReadHits(statements_->hits))) return false;
    failed = !statements_->markEnded.Run();
    ended_ = true;
    return true;
  }

  [[nodiscard]] bool EndedNow() const { return ended_; }

  void OnTrialStored(TrialStoredListener listener) override {
    std::lock_guard lock(queueMutex_);
    listeners_.push_back(std::move(listener));
  }

  void Close() override {
    {
      std::lock_guard lock(queueMutex_);
      if (closed_) return;
      closed_ = true;
    }
    wake_.notify_all();
    if (writerThread_.joinable()) writerThread_.join();
  }

  // Used by the jobs, on the writer thread, inside the transaction.
  std::optional<ParticipantRow> FindParticipant(const std::string& tokenHash) {
    Statement& find = statements_->findParticipant;
    Resetting reset{find};
    find.Bind(1, tokenHash);
    if (find.Step() != SQLITE_ROW) return std::nullopt;
    return ParticipantRow{find.Int(0), static_cast<std::uint32_t>(find.Int(1)),
                          static_cast<std::uint32_t>(find.Int(2)), !find.IsNull(3)};
  }

  struct Statements {
    explicit Statements(sqlite3* db)
        : findParticipant(db,
                          "SELECT id, run, done_in_run, open_trial FROM participants "
                          "WHERE token_hash = ?"),
          addParticipant(db,
                         "INSERT INTO participants(token_hash, created_ms, run, done_in_run) "
                         "VALUES (?, ?, 1, 0)"),
          addTrial(db,
                   "INSERT INTO trials(participant, run, idx, places, target, nonce, commitment, "
                   "created_ms, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'open')"),
          markOpen(db, "UPDATE participants SET open_trial = ? WHERE id = ?"),
          findTrial(db,
                    "SELECT run, idx, places, target, nonce, commitment, created_ms, state, hit, "
                    "line, entry FROM trials WHERE id = ? AND participant = ?"),
          quitTrial(db, "UPDATE trials SET state = 'quit', answer = 'Q' WHERE id = ?"),
          endRun(db,
                 "UPDATE participants SET run = run + 1, done_in_run = 0, open_trial = NULL "
                 "WHERE id = ?"),
          countAnswer(db,
                      "UPDATE participants SET done_in_run = done_in_run + 1, open_trial = NULL "
                      "WHERE id = ?"),
          addEntry(db, "INSERT INTO entries(idx, bytes) VALUES (?, ?)"),
          answerTrial(db,
                      "UPDATE trials SET state = 'answered', answer = ?, elapsed_ms = ?, "
                      "answered_ms = ?, hit = ?, target = ?, line = ?, entry = ? WHERE id = ?"),
          hits(db, "SELECT hit FROM trials WHERE state = 'answered' ORDER BY entry"),
          markEnded(db, "INSERT OR REPLACE INTO meta(key, value) VALUES ('ended', 'yes')"),
          begin(db, "BEGIN IMMEDIATE"),
          commit(db, "COMMIT"),
          rollback(db, "ROLLBACK") {}
    [[nodiscard]] bool ok() const {
      return findParticipant.ok() && addParticipant.ok() && addTrial.ok() && markOpen.ok() &&
             findTrial.ok() && quitTrial.ok() && endRun.ok() && countAnswer.ok() &&
             addEntry.ok() && answerTrial.ok() && hits.ok() && markEnded.ok() && begin.ok() &&
             commit.ok() && rollback.ok();
    }
    Statement findParticipant, addParticipant, addTrial, markOpen, findTrial, quitTrial, endRun,
        countAnswer, addEntry, answerTrial, hits, markEnded, begin, commit, rollback;
  };

  struct ReadStatements {
    explicit ReadStatements(sqlite3* db)
        : entryCount(db, "SELECT COUNT(*) FROM entries"),
          entries(db, "SELECT bytes FROM entries WHERE idx >= ? AND idx < ? ORDER BY idx"),
          lines(db,
                "SELECT participant, line FROM trials WHERE state = 'answered' "
                "ORDER BY participant, entry"),
          participantCount(db, "SELECT COUNT(*) FROM participants"),
          hits(db, "SELECT hit FROM trials WHERE state = 'answered' ORDER BY entry") {}
    [[nodiscard]] bool ok() const {
      return entryCount.ok() && entries.ok() && lines.ok() && participantCount.ok() && hits.ok();
    }
    Statement entryCount, entries, lines, participantCount, hits;
  };

  static std::string ReadHits(Statement& read) {
    std::string hits;
    Resetting reset{read};
    while (read.Step() == SQLITE_ROW) hits.push_back(read.Int(0) != 0 ? '1' : '0');
    return hits;
  }

  Statements& Writes() { return *statements_; }
  SqliteNodes& Nodes() { return *nodes_; }
  sqlite3* WriterDb() { return writer_; }
  std::uint64_t TakeEntry() { return nextEntry_++; }

 private:
  bool LoadEnded() {
    Statement ended(writer_, "SELECT value FROM meta WHERE key = 'ended'");
    const int step = ended.Step();
    if (step != SQLITE_ROW && step != SQLITE_DONE) return false;
    ended_ = step == SQLITE_ROW;
    return true;
  }

  bool LoadNextEntry() {
    Statement next(writer_, "SELECT COALESCE(MAX(idx) + 1, 0) FROM entries");
    if (next.Step() != SQLITE_ROW) return false;
    nextEntry_ = static_cast<std::uint64_t>(next.Int(0));
    return true;
  }

  void Enqueue(std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(queueMutex_);
      if (!closed_) {
        queue_.push_back(std::move(job));
        job = nullptr;
      }
    }
    if (job != nullptr) {
      job->Finish(false);
      return;
    }
    wake_.notify_one();
  }

  void WriteLoop() {
    std::vector<std::unique_ptr<Job>> batch;
    for (;;) {
      std::vector<TrialStoredListener> listeners;
      {
        std::unique_lock lock(queueMutex_);
        wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        while (!queue_.empty() && batch.size() < kMostPerCommit) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        listeners = listeners_;
      }
      const bool committed = RunBatch(batch);
      for (const auto& job : batch) job->Finish(committed);
      if (committed) {
        for (const auto& job : batch) {
          if (const auto entry = job->StoredEntry()) {
            for (const auto& listener : listeners) listener(*entry);
          }
        }
      }
      batch.clear();
    }
  }

  bool RunBatch(std::vector<std::unique_ptr<Job>>& batch) {
    if (!statements_->begin.Run()) return false;
    bool whole = true;
    for (const auto& job : batch) whole = job->Run(*this) && whole;
    if (whole && statements_->commit.Run()) return true;
    (void)statements_->rollback.Run();
    LoadNextEntry();
    LoadEnded();
    return false;
  }

  sqlite3* writer_;
  sqlite3* reader_;
  std::unique_ptr<Statements> statements_;
  std::unique_ptr<ReadStatements> readStatements_;
  std::unique_ptr<SqliteNodes> nodes_;
  std::unique_ptr<SqliteLogReader> logReader_;
  std::mutex readMutex_;
  std::mutex queueMutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::vector<TrialStoredListener> listeners_;
  bool closed_ = false;
  std::thread writerThread_;
  std::uint64_t nextEntry_ = 0;
  std::atomic<bool> ended_{false};
  EndRule endRule_;
};

class AddParticipantJob final : public Job {
 public:
  AddParticipantJob(NewParticipant request, std::function<void(ParticipantAdded)> done)
      : request_(std::move(request)), done_(std::move(done)) {}
  bool Run(SqliteStore& store) override {
    auto& add = store.Writes().addParticipant;
    if (!add.Bind(1, request_.tokenHash).Bind(2, request_.createdMs).Run()) {
      return false;
    }
    result_.participant = sqlite3_last_insert_rowid(store.WriterDb());
    result_.status = StoreStatus::Done;
    return true;
  }
  void Finish(bool committed) override {
    if (!committed) result_ = {StoreStatus::Failed, 0};
    done_(result_);
  }

 private:
  NewParticipant request_;
  std::function<void(ParticipantAdded)> done_;
  ParticipantAdded result_;
};

class OpenTrialJob final : public Job {
 public:
  OpenTrialJob(NewTrial request, std::function<void(TrialOpened)> done)
      : request_(std::move(request)), done_(std::move(done)) {}
  bool Run(SqliteStore& store) override {
    const auto participant = store.FindParticipant(request_.tokenHash);
    if (!participant) {
      result_.status = StoreStatus::Unauthorized;
      return true;
    }
    result_.participant = participant->id;
    if (store.EndedNow()) {
      result_.status = StoreStatus::Ended;
      return true;
    }
    if (participant->trialOpen || participant->run > request_.runsPerParticipant) {
      result_.status = StoreStatus::Conflict;
      return true;
    }
    const TrialDeal& deal = request_.deal;
    auto& add = store.Writes().addTrial;
    result_.run = participant->run;
    result_.index = participant->doneInRun + 1;
    const bool added = add.Bind(1, participant->id)
                           .Bind(2, result_.run)
                           .Bind(3, result_.index)
                           .Bind(4, std::string(deal.places.begin(), deal.places.end()))
                           .Bind(5, deal.target)
                           .Bind(6, deal.nonceHex)
                           .Bind(7, deal.commitmentHex)
                           .Bind(8, deal.createdMs)
                           .Run();
    result_.trial = sqlite3_last_insert_rowid(store.WriterDb());
    if (!added || !store.Writes().markOpen.Bind(1, result_.trial).Bind(2, participant->id).Run()) {
      return false;
    }
    result_.status = StoreStatus::Done;
    return true;
  }
  void Finish(bool committed) override {
    if (!committed) result_ = {};
    done_(result_);
  }

 private:
  NewTrial request_;
  std::function<void(TrialOpened)> done_;
  TrialOpened result_;
};

class AnswerJob final : public Job {
 public:
  AnswerJob(NewAnswer request, Scorer scorer, std::function<void(AnswerStored)> done)
      : request_(std::move(request)), scorer_(std::move(scorer)), done_(std::move(done)) {}

  bool Run(SqliteStore& store) override {
    const auto participant = store.FindParticipant(request_.tokenHash);
    if (!participant) {
      result_.status = StoreStatus::Unauthorized;
      return true;
    }
    auto& writes = store.Writes();
    auto& find = writes.findTrial;
    OpenTrial open;
    std::string state;
    {
      Resetting reset{find};
      find.Bind(1, request_.trial).Bind(2, participant->id);
      if (find.Step() != SQLITE_ROW) {
        result_.status = StoreStatus::NotFound;
        return true;
      }
      open.trial = request_.trial;
      open.participant = participant->id;
      open.run = static_cast<std::uint32_t>(find.Int(0));
      open.index = static_cast<std::uint32_t>(find.Int(1));
      const std::string places = find.Text(2);
      for (std::size_t i = 0; i < open.deal.places.size() && i < places.size(); ++i) {
        open.deal.places[i] = places[i];
      }
      open.deal.target = static_cast<int>(find.Int(3));
      open.deal.nonceHex = find.Text(4);
      open.deal.commitmentHex = find.Text(5);
      open.deal.createdMs = find.Int(6);
      state = find.Text(7);
      if (state != "open") {
        // The first result stands: given again, never changed.
        result_.status = StoreStatus::Conflict;
        result_.quit = state == "quit";
        if (!result_.quit) {
          result_.scored.target = open.deal.target;
          result_.scored.nonceHex = open.deal.nonceHex;
          result_.scored.hit = find.Int(8) != 0;
          result_.scored.line = find.Text(9);
          result_.entry = static_cast<std::uint64_t>(find.Int(10));
        }
        return true;
      }
    }
    if (store.EndedNow() && request_.given.answer != 'Q') {
      result_.status = StoreStatus::Ended;
      return true;
    }
    if (request_.given.answer == 'Q') {
      if (!writes.quitTrial.Bind(1, open.trial).Run() ||
          !writes.endRun.Bind(1, participant->id).Run()) {
        return false;
      }
      result_.status = StoreStatus::Done;
      result_.quit = true;
      result_.runEnded = true;
      return true;
    }
    result_.scored = scorer_(open, request_.given);
    result_.entry = store.TakeEntry();
    result_.runEnded = open.index >= request_.trialsPerRun;
    const bool stored =
        writes.addEntry.Bind(1, static_cast<std::int64_t>(result_.entry))
            .BindBlob(2, result_.scored.entry)
            .Run() &&
        writes.answerTrial.Bind(1, std::string(1, request_.given.answer))
            .Bind(2, request_.given.elapsedMs)
            .Bind(3, request_.given.answeredMs)
            .Bind(4, result_.scored.hit ? 1 : 0)
            .Bind(5, result_.scored.target)
            .Bind(6, result_.scored.line)
            .Bind(7, static_cast<std::int64_t>(result_.entry))
            .Bind(8, open.trial)
            .Run() &&
        (result_.runEnded ? writes.endRun.Bind(1, participant->id).Run()
                          : writes.countAnswer.Bind(1, participant->id).Run()) &&
        AppendLeaf(store.Nodes(), result_.entry, result_.scored.entry);
    bool failed = !stored;
    if (stored) (void)store.ReadEndRule(result_.entry, failed);
    if (failed) return false;
    result_.status = StoreStatus::Done;
    storedEntry_ = result_.entry;
    return true;
  }

  void Finish(bool committed) override {
    if (!committed) {
      result_ = {};
      storedEntry_.reset();
    }
    done_(result_);
  }
  [[nodiscard]] std::optional<std::uint64_t> StoredEntry() const override { return storedEntry_; }

 private:
  NewAnswer request_;
  Scorer scorer_;
  std::function<void(AnswerStored)> done_;
  AnswerStored result_;
  std::optional<std::uint64_t> storedEntry_;
};

// A signed checkpoint, kept with the next commit.
class KeepCheckpointJob final : public Job {
 public:
  KeepCheckpointJob(std::uint64_t size, std::string note) : size_(size), note_(std::move(note)) {}
  bool Run(SqliteStore& store) override {
    return KeepCheckpointRow(store.WriterDb(), size_, note_);
  }
  void Finish(bool) override {}

 private:
  std::uint64_t size_;
  std::string note_;
};

void SqliteStore::KeepCheckpoint(std::uint64_t size, std::string note) {
  Enqueue(std::make_unique<KeepCheckpointJob>(size, std::move(note)));
}

void SqliteStore::AddParticipant(NewParticipant request,
                                 std::function<void(ParticipantAdded)> done) {
  Enqueue(std::make_unique<AddParticipantJob>(std::move(request), std::move(done)));
}

void SqliteStore::OpenNewTrial(NewTrial request, std::function<void(TrialOpened)> done) {
  Enqueue(std::make_unique<OpenTrialJob>(std::move(request), std::move(done)));
}

void SqliteStore::Answer(NewAnswer request, Scorer scorer,
                         std::function<void(AnswerStored)> done) {
  Enqueue(std::make_unique<AnswerJob>(std::move(request), std::move(scorer), std::move(done)));
}

}  // namespace

std::unique_ptr<StudyStore> OpenSqliteStore(const std::string& path, std::string& fault) {
  sqlite3* writer = OpenConnection(path, fault);
  if (writer == nullptr) return nullptr;
  sqlite3* reader = OpenConnection(path, fault);
  if (reader == nullptr) {
    sqlite3_close(writer);
    return nullptr;
  }
  auto store = std::make_unique<SqliteStore>(writer, reader);
  if (!store->Prepare(fault)) return nullptr;
  return store;
}

}  // namespace morvane::store
