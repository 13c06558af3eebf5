// The SQLite store: a writer thread takes every request waiting, runs them in one transaction
// and answers them after its COMMIT, so that concurrent answers share one sync to disk.
#include "store/sqlite_store.h"

#include <sqlite3.h>

#include "store/sqlite_log.h"
#include "study/trial_steps.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace morvane::store {
namespace {

using namespace study;

// Splits the work over separate connections: writer_ belongs to the writer thread once Begin has
// started it, reader_ serves queries under readMutex_, and the log reader has its own. Public
// requests become Job objects in a queue; WriteLoop hands a batch to RunBatch, where the jobs go
// through TransactionSteps to SqliteQueries, and then calls Finish on each job. SqliteQueries
// keeps the log's head in memory and reloads it after a rollback. The calls have an order: Prepare
// creates the tables and statements, Begin stores or checks the plan and starts the thread, and
// Close drains the queue.
constexpr int kSchemaVersion = 1;
// The most requests one transaction takes, so that one commit never waits on a long queue.
constexpr std::size_t kMostPerCommit = 4096;

// Runs on each start, so every table is created only if absent. The columns answer to line stay
// NULL while a trial is open. entry is UNIQUE but may be NULL in many rows, since open and quit
// trials have no place in the log.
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
  // A statement that fails to prepare stays null and ok() reports it; finalizing null in the
  // destructor does nothing.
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
  // Parameters count from 1 here, while the result columns read by Int, IsNull and Text count from
  // 0.
  Statement& Bind(int column, std::int64_t value) {
    sqlite3_bind_int64(statement_, column, value);
    return *this;
  }
  Statement& Bind(int column, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be bound and
    // destroyed before the step.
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
    // The result is taken before the reset. Clearing the bindings as well means a parameter left
    // unbound next time is NULL, not the value of the previous row.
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
  // Takes the length from SQLite instead of looking for a terminator, so entry bytes that contain
  // zeros come back whole. NULL reads as an empty string.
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

// Opens the file for reading and writing and creates it if absent. With SQLITE_OPEN_NOMUTEX the
// connection does no locking itself, so callers must keep it to one thread at a time. A busy
// database is waited for up to 10000 ms.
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

// A request waiting for the writer: decided inside the transaction, answered after it.
class Job {
 public:
  virtual ~Job() = default;
  // False when a statement failed: the whole transaction is rolled back.
  [[nodiscard]] virtual bool Run(TransactionSteps& steps) = 0;
  // committed false: the transaction did not reach the disk, nothing of it is kept.
  virtual void Finish(bool committed) = 0;
};

// The statements of the writer's transaction.
struct Statements {
  // BEGIN IMMEDIATE takes the write lock at the start, so a transaction cannot read first and then
  // fail to become a writer. endRun and countAnswer both clear open_trial, but endRun also moves
  // to the next run: run 2 with 7 done becomes run 3 with 0 done.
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
  // These run on the reader's connection, so they see what has been committed and not the writer's
  // open transaction.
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

// One character for each answered trial in log order: a hit, a miss and a hit give "101". On the
// writer's connection the result includes rows the open transaction has already changed.
std::string ReadHits(Statement& read) {
  std::string hits;
  Resetting reset{read};
  while (read.Step() == SQLITE_ROW) hits.push_back(read.Int(0) != 0 ? '1' : '0');
  return hits;
}

// The store's queries on the writer's connection. The one writer is the only one to append, so
// the head is the writer's own count; it is read again after a rollback.
class SqliteQueries final : public StoreQueries {
 public:
  // Keeps references to the statements and nodes, so both must outlive this object; the store's
  // destructor drops it first.
  SqliteQueries(sqlite3* db, Statements& statements, SqliteNodes& nodes)
      : db_(db), writes_(statements), nodes_(nodes) {}

  // The head as committed, read on start and after a rollback.
  [[nodiscard]] bool LoadHead() {
    // Indexes start at 0 with the plan, so the size is the highest index plus one: a log holding
    // only the plan has size 1.
    Statement next(db_, "SELECT COALESCE(MAX(idx) + 1, 0) FROM entries");
    if (next.Step() != SQLITE_ROW) return false;
    head_.size = static_cast<std::uint64_t>(next.Int(0));
    Statement ended(db_, "SELECT value FROM meta WHERE key = 'ended'");
    const int step = ended.Step();
    // No row means the study has not ended; only a result that is neither a row nor the end of
    // rows is a failure.
    if (step != SQLITE_ROW && step != SQLITE_DONE) return false;
    head_.ended = step == SQLITE_ROW;
    return true;
  }
  [[nodiscard]] bool EndedAsWritten() const { return head_.ended; }

  bool ReadEnded(bool& ended) override {
    ended = head_.ended;
    return true;
  }

  bool AddParticipant(const NewParticipant& request, std::int64_t& participant) override {
    // A token hash that is already stored breaks the UNIQUE constraint, so Run returns false and
    // no participant id is set.
    if (!writes_.addParticipant.Bind(1, request.tokenHash).Bind(2, request.createdMs).Run()) {
      return false;
    }
    // The id column is the rowid, and this connection has a single user, so the last inserted
    // rowid is the participant just added.
    participant = sqlite3_last_insert_rowid(db_);
    return true;
  }

  bool FindParticipant(const std::string& tokenHash, std::optional<ParticipantState>& found,
                       bool& ended) override {
    ended = head_.ended;
    Statement& find = writes_.findParticipant;
    Resetting reset{find};
    find.Bind(1, tokenHash);
    const int step = find.Step();
    // An unknown token is no failure: found stays as it was and the method returns true. A NULL
    // open_trial becomes a false flag with trial 0.
    if (step == SQLITE_ROW) {
      found = ParticipantState{find.Int(0), static_cast<std::uint32_t>(find.Int(1)),
                               static_cast<std::uint32_t>(find.Int(2)), !find.IsNull(3),
                               find.IsNull(3) ? 0 : find.Int(3)};
    }
    return step == SQLITE_ROW || step == SQLITE_DONE;
  }

  bool FindTrialOf(const std::string& tokenHash, std::int64_t trial,
                   std::optional<ParticipantState>& participant, std::optional<TrialFound>& found,
                   bool& ended) override {
    // False means a statement failed. True with an empty participant means the token is unknown;
    // true with an empty found means that this participant has no such trial.
    if (!FindParticipant(tokenHash, participant, ended)) return false;
    if (!participant) return true;
    Statement& find = writes_.findTrial;
    Resetting reset{find};
    // The trial is looked up by its id and its participant together, so a trial that belongs to
    // another token is simply not found.
    find.Bind(1, trial).Bind(2, participant->id);
    const int step = find.Step();
    if (step != SQLITE_ROW) return step == SQLITE_DONE;
    TrialFound& row = found.emplace();
    row.open.trial = trial;
    row.open.participant = participant->id;
    row.open.run = static_cast<std::uint32_t>(find.Int(0));
    row.open.index = static_cast<std::uint32_t>(find.Int(1));
    const std::string places = find.Text(2);
    // Copies up to the shorter of the two lengths, so a stored string of another length cannot run
    // past the array.
    for (std::size_t i = 0; i < row.open.deal.places.size() && i < places.size(); ++i) {
      row.open.deal.places[i] = places[i];
    }
    row.open.deal.target = static_cast<int>(find.Int(3));
    row.open.deal.nonceHex = find.Text(4);
    row.open.deal.commitmentHex = find.Text(5);
    row.open.deal.createdMs = find.Int(6);
    const std::string state = find.Text(7);
    // The table's CHECK allows three states, so whatever is neither open nor quit is answered.
    row.state = state == "open" ? TrialState::Open
                : state == "quit" ? TrialState::Quit
                                  : TrialState::Answered;
    // These columns are NULL until the trial is answered and then read as false, empty and 0.
    // Entry 0 is the plan's index, so look at the state before using the entry.
    row.hit = find.Int(8) != 0;
    row.line = find.Text(9);
    row.entry = static_cast<std::uint64_t>(find.Int(10));
    return true;
  }

  // Two writes that belong together: the trial's row and the participant's open_trial pointing at
  // it. The second is skipped if the first fails, for instance on a repeated participant, run and
  // index. The trial id has meaning only when this returns true.
  bool AddTrial(std::int64_t participant, std::uint32_t run, std::uint32_t index,
                const TrialDeal& deal, std::int64_t& trial) override {
    const bool added = writes_.addTrial.Bind(1, participant)
                           .Bind(2, run)
                           .Bind(3, index)
                           .Bind(4, std::string(deal.places.begin(), deal.places.end()))
                           .Bind(5, deal.target)
                           .Bind(6, deal.nonceHex)
                           .Bind(7, deal.commitmentHex)
                           .Bind(8, deal.createdMs)
                           .Run();
    trial = sqlite3_last_insert_rowid(db_);
    return added && writes_.markOpen.Bind(1, trial).Bind(2, participant).Run();
  }

  // A quit trial gets the answer 'Q' but no log entry, so it appears neither in the hits nor in
  // the lines. Ending the run also clears the participant's open trial.
  bool QuitRun(const OpenTrial& open) override {
    return writes_.quitTrial.Bind(1, open.trial).Run() &&
           writes_.endRun.Bind(1, open.participant).Run();
  }

  // Returns the head from memory without a query. There is no other appender to exclude, so the
  // answers passed in are not looked at.
  bool TakeHead(std::span<const KeptAnswer>, LogHead& head) override {
    head = head_;
    return true;
  }

  // Reads on the writer's connection. To hold only committed answers it has to run before
  // WriteAnswers in the same transaction.
  bool CommittedHits(std::string& hits) override {
    hits = ReadHits(writes_.hits);
    return true;
  }

  bool WriteAnswers(std::span<const KeptAnswer> answers, const LogHead& newHead) override {
    // The order within an answer matters: foreign keys are on, so the entry must exist before the
    // trial refers to it. AppendLeaf accepts only the next index, so the answers must arrive in
    // entry order without gaps: with 5 entries stored, they take 5, then 6.
    for (const KeptAnswer& answer : answers) {
      const bool written =
          writes_.addEntry.Bind(1, static_cast<std::int64_t>(answer.entry))
              .BindBlob(2, answer.scored.entry)
              .Run() &&
          writes_.answerTrial.Bind(1, std::string(1, answer.given.answer))
              .Bind(2, answer.given.elapsedMs)
              .Bind(3, answer.given.answeredMs)
              .Bind(4, answer.scored.hit ? 1 : 0)
              .Bind(5, answer.scored.target)
              .Bind(6, answer.scored.line)
              .Bind(7, static_cast<std::int64_t>(answer.entry))
              .Bind(8, answer.open.trial)
              .Run() &&
          (answer.endsRun ? writes_.endRun.Bind(1, answer.open.participant).Run()
                          : writes_.countAnswer.Bind(1, answer.open.participant).Run()) &&
          AppendLeaf(nodes_, answer.entry, answer.scored.entry);
      // Earlier answers of the span are already written at this point; the caller has to roll the
      // transaction back to remove them.
      if (!written) return false;
    }
    if (newHead.ended && !head_.ended && !writes_.markEnded.Run()) return false;
    // The head moves before the COMMIT has happened. If the transaction then fails, RunBatch
    // restores it with LoadHead.
    head_ = newHead;
    return true;
  }

 private:
  sqlite3* db_;
  Statements& writes_;
  SqliteNodes& nodes_;
  LogHead head_;
};

class SqliteStore final : public StudyStore {
 public:
  // Takes over both connections; the destructor closes them, also when Prepare fails.
  SqliteStore(sqlite3* writer, sqlite3* reader) : writer_(writer), reader_(reader) {}
  ~SqliteStore() override {
    // The thread is joined first, so nothing uses the statements while they are destroyed. They
    // must all be gone before the connections close, since sqlite3_close refuses a connection with
    // unfinalized statements.
    Close();
    queries_.reset();
    statements_.reset();
    readStatements_.reset();
    nodes_.reset();
    logReader_.reset();
    sqlite3_close(reader_);
    sqlite3_close(writer_);
  }

  bool Prepare(std::string& fault) {
    // WAL lets the readers work while the writer commits, and synchronous=FULL syncs the log at
    // each commit, so an answer sent afterwards rests on stored data. The tables come before any
    // statement is prepared, because preparing against a missing table fails.
    if (!Execute(writer_, "PRAGMA journal_mode=WAL") ||
        !Execute(writer_, "PRAGMA synchronous=FULL") ||
        !Execute(writer_, "PRAGMA foreign_keys=ON") || !Execute(writer_, kSchema) ||
        !Execute(writer_, kLogSchema)) {
      fault = std::string("cannot set up the store: ") + sqlite3_errmsg(writer_);
      return false;
    }
    nodes_ = std::make_unique<SqliteNodes>(writer_);
    // Opened after the schema is in place, since the log reader prepares its own statements on the
    // same file at once.
    logReader_ = SqliteLogReader::Open(sqlite3_db_filename(writer_, "main"), fault);
    if (!nodes_->ok() || logReader_ == nullptr) {
      // The log reader writes its own message; fault is still empty only when the writer's node
      // statements are what failed.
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
    queries_ = std::make_unique<SqliteQueries>(writer_, *statements_, *nodes_);
    return true;
  }

  // Works in stages on the calling thread: check the schema version, store or compare the plan,
  // complete the tree, load the head, then start the writer. A failure at any stage returns false
  // before the thread exists.
  bool Begin(const std::string& planBytes, std::string& fault) override {
    Statement version(writer_, "SELECT value FROM meta WHERE key = 'schema_version'");
    // A new store has no version row and passes; the version is written together with the plan
    // below.
    if (version.Step() == SQLITE_ROW && version.Text(0) != std::to_string(kSchemaVersion)) {
      fault = "the store's schema version " + version.Text(0) + " is not " +
              std::to_string(kSchemaVersion);
      return false;
    }
    // Ends the read, so that it does not hold a read transaction open across the writes that
    // follow.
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
      // The version and the plan go in together or not at all. The chain stops at the first
      // failure, and the message is taken before the ROLLBACK can replace it.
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
    // Comes after the plan is stored, so that the first answer is given index 1 and not 0.
    if (!queries_->LoadHead()) {
      fault = std::string("cannot read the log: ") + sqlite3_errmsg(writer_);
      return false;
    }
    ended_ = queries_->EndedAsWritten();
    // Started last: from here on the writer's connection, its statements and the head belong to
    // this thread alone.
    writerThread_ = std::thread([this] { WriteLoop(); });
    return true;
  }

  // The three requests are defined below the job classes, whose full definitions they need.
  void AddParticipant(NewParticipant request,
                      std::function<void(ParticipantAdded)> done) override;
  void OpenNewTrial(NewTrial request, std::function<void(TrialOpened)> done) override;
  void Answer(NewAnswer request, Scorer scorer,
              std::function<void(AnswerStored)> done) override;

  std::uint64_t EntryCount() override {
    // The connection and its prepared statements are shared by all reading threads, so each read
    // holds this lock until its statement is reset.
    std::lock_guard lock(readMutex_);
    Statement& count = readStatements_->entryCount;
    Resetting reset{count};
    return count.Step() == SQLITE_ROW ? static_cast<std::uint64_t>(count.Int(0)) : 0;
  }

  // The range is half open: start 2 and end 5 give entries 2, 3 and 4. Indexes beyond the log are
  // left out, so the result may be shorter than asked.
  std::vector<std::string> Entries(std::uint64_t start, std::uint64_t end) override {
    std::vector<std::string> entries;
    std::lock_guard lock(readMutex_);
    Statement& read = readStatements_->entries;
    // Declared after the lock, so the reset runs before the mutex is released.
    Resetting reset{read};
    read.Bind(1, static_cast<std::int64_t>(start)).Bind(2, static_cast<std::int64_t>(end));
    while (read.Step() == SQLITE_ROW) entries.push_back(read.Text(0));
    return entries;
  }

  // Grouped by participant, with each participant's lines in the order of the log.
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

  // The reference is valid only as long as the store. The log reader has its own mutex, so calls
  // through it do not wait for readMutex_.
  study::NodeStore& LogNodes() override { return *logReader_; }
  void KeepCheckpoint(std::uint64_t size, std::string note) override;
  std::vector<std::pair<std::uint64_t, std::string>> Checkpoints() override {
    return logReader_->Checkpoints();
  }

  // Takes no lock, while the writer thread reads the rule for each batch, so it has to be called
  // before Begin.
  void UseEndRule(EndRule rule) override { endRule_ = std::move(rule); }

  bool Ended() override { return ended_; }

  std::string HitsInLogOrder() override {
    std::lock_guard lock(readMutex_);
    return ReadHits(readStatements_->hits);
  }

  // WriteLoop copies the list when it takes a batch, so a listener added during a batch hears of
  // entries from the next one on. Listeners run on the writer thread and delay the next commit;
  // they must not call Close, which would join the thread it runs on.
  void OnTrialStored(TrialStoredListener listener) override {
    std::lock_guard lock(queueMutex_);
    listeners_.push_back(std::move(listener));
  }

  void Close() override {
    {
      std::lock_guard lock(queueMutex_);
      if (closed_) return;
      // Set under the queue's lock, so no job can slip in afterwards. Jobs already queued are
      // still run, since the writer leaves only when the queue is empty.
      closed_ = true;
    }
    wake_.notify_all();
    if (writerThread_.joinable()) writerThread_.join();
  }

  sqlite3* WriterDb() { return writer_; }

 private:
  void Enqueue(std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(queueMutex_);
      if (!closed_) {
        queue_.push_back(std::move(job));
        job = nullptr;
      }
    }
    // The job is still held here only if the store was closed. It is finished as not committed on
    // the caller's thread and outside the lock, so its callback may call the store again.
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
        // Waking with an empty queue means the store was closed. A closed store with jobs left
        // keeps going round until they are done.
        if (queue_.empty()) return;
        // The limit splits a long queue: of 5000 waiting jobs the first transaction takes 4096 and
        // the next the remaining 904.
        while (!queue_.empty() && batch.size() < kMostPerCommit) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        listeners = listeners_;
      }
      // New for each batch, so nothing gathered in a transaction that was rolled back reaches the
      // next one.
      TransactionSteps steps(*queries_, endRule_);
      const bool committed = RunBatch(batch, steps);
      // Set before the jobs are finished, so a caller that has its answer already sees the right
      // value from Ended.
      if (committed) ended_ = steps.Ended();
      // Each job is finished whether or not the batch was kept, so no caller is left waiting.
      // Listeners come after all the answers and hear of committed entries only.
      for (const auto& job : batch) job->Finish(committed);
      if (committed) {
        for (const std::uint64_t entry : steps.StoredEntries()) {
          for (const auto& listener : listeners) listener(entry);
        }
      }
      batch.clear();
    }
  }

  bool RunBatch(std::vector<std::unique_ptr<Job>>& batch, TransactionSteps& steps) {
    // If the transaction cannot begin there is nothing to roll back, and the head has not moved.
    if (!statements_->begin.Run()) return false;
    bool whole = true;
    // After the first failure the remaining jobs are not run at all, but they share the rollback
    // and are finished as not committed.
    for (const auto& job : batch) whole = whole && job->Run(steps);
    // Append waits until every job has run, and COMMIT is tried only if it succeeds. A failed
    // COMMIT takes the same way out as a failed job: roll back, then reload the head, which
    // WriteAnswers may have moved.
    if (whole && steps.Append() && statements_->commit.Run()) return true;
    (void)statements_->rollback.Run();
    (void)queries_->LoadHead();
    return false;
  }

  sqlite3* writer_;
  sqlite3* reader_;
  std::unique_ptr<Statements> statements_;
  std::unique_ptr<ReadStatements> readStatements_;
  // On the writer's connection, so nodes are written in the same transaction as their entries;
  // logReader_ reads them through its own.
  std::unique_ptr<SqliteNodes> nodes_;
  std::unique_ptr<SqliteLogReader> logReader_;
  std::unique_ptr<SqliteQueries> queries_;
  // Guards reader_ and readStatements_; the writer thread never takes it.
  std::mutex readMutex_;
  // Guards queue_, listeners_ and closed_. It is released before a batch runs, so requests can
  // queue up during a commit.
  std::mutex queueMutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::vector<TrialStoredListener> listeners_;
  bool closed_ = false;
  std::thread writerThread_;
  // Written by the writer thread and read by callers without a lock, hence atomic.
  std::atomic<bool> ended_{false};
  EndRule endRule_;
};

// A request and its result, which the steps fill inside the transaction.
template <typename Request, typename Result, auto Step>
class StepJob final : public Job {
 public:
  StepJob(Request request, std::function<void(Result)> done)
      : request_(std::move(request)), done_(std::move(done)) {}
  // Step is a member function of TransactionSteps fixed at compile time, so one template serves
  // the requests that need only a request and a result.
  bool Run(TransactionSteps& steps) override { return (steps.*Step)(request_, result_); }
  void Finish(bool committed) override {
    // A step may have filled the result before the transaction failed; clearing it keeps ids that
    // were rolled back from reaching the caller.
    if (!committed) result_ = {};
    done_(result_);
  }

 private:
  Request request_;
  std::function<void(Result)> done_;
  Result result_;
};

class AnswerJob final : public Job {
 public:
  // Kept apart from StepJob because the step for an answer also takes the scorer, which is called
  // on the writer thread.
  AnswerJob(NewAnswer request, Scorer scorer, std::function<void(AnswerStored)> done)
      : request_(std::move(request)), scorer_(std::move(scorer)), done_(std::move(done)) {}
  bool Run(TransactionSteps& steps) override { return steps.Answer(request_, scorer_, result_); }
  void Finish(bool committed) override {
    if (!committed) result_ = {};
    done_(result_);
  }

 private:
  NewAnswer request_;
  Scorer scorer_;
  std::function<void(AnswerStored)> done_;
  AnswerStored result_;
};

// A signed checkpoint, kept with the next commit.
class KeepCheckpointJob final : public Job {
 public:
  // Takes the writer's connection directly, so the row joins the batch's transaction without
  // passing through SqliteQueries.
  KeepCheckpointJob(sqlite3* db, std::uint64_t size, std::string note)
      : db_(db), size_(size), note_(std::move(note)) {}
  // A failed insert returns false like any other job and so rolls back the whole batch.
  bool Run(TransactionSteps&) override { return KeepCheckpointRow(db_, size_, note_); }
  void Finish(bool) override {}

 private:
  sqlite3* db_;
  std::uint64_t size_;
  std::string note_;
};

// Returns once the job is queued, so Checkpoints does not list it until the batch has committed.
// There is no callback to report the outcome.
void SqliteStore::KeepCheckpoint(std::uint64_t size, std::string note) {
  Enqueue(std::make_unique<KeepCheckpointJob>(writer_, size, std::move(note)));
}

void SqliteStore::AddParticipant(NewParticipant request,
                                 std::function<void(ParticipantAdded)> done) {
  Enqueue(std::make_unique<StepJob<NewParticipant, ParticipantAdded,
                                   &TransactionSteps::AddParticipant>>(std::move(request),
                                                                       std::move(done)));
}

void SqliteStore::OpenNewTrial(NewTrial request, std::function<void(TrialOpened)> done) {
  Enqueue(std::make_unique<StepJob<NewTrial, TrialOpened, &TransactionSteps::OpenTrial>>(
      std::move(request), std::move(done)));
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
    // No store owns the writer's connection yet, so it is closed by hand here. Once the store
    // exists, its destructor closes both, also when Prepare fails.
    sqlite3_close(writer);
    return nullptr;
  }
  auto store = std::make_unique<SqliteStore>(writer, reader);
  if (!store->Prepare(fault)) return nullptr;
  // The store is ready but not running: requests are carried out only after Begin has started the
  // writer thread.
  return store;
}

}  // namespace morvane::store
