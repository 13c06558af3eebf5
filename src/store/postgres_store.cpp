// The PostgreSQL store: one writer connection a server that runs every request waiting as one
// transaction, the log's head row locked last so that servers take turns only over the entries.
#include "store/postgres_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

namespace morvane::store {
namespace {

using namespace study;

// The most requests one transaction takes, so that one commit never waits on a long queue and
// a statement's parameters stay far below libpq's 65,535.
constexpr std::size_t kMostPerCommit = 1024;
// Writer connections a server: each runs its own transaction, so that one waiting on the network
// or on another server's lock does not hold the requests behind it.
constexpr int kWriters = 4;
// A transaction that lost a deadlock, or its connection before COMMIT, is run again this often.
constexpr int kMostTries = 3;
// Held while a server migrates the schema or begins the study, so that servers starting at once
// take turns. "morvane" in ASCII.
constexpr const char* kStartLock = "SELECT pg_advisory_xact_lock(30792370012155493)";

// The schema's versions in order: a database at version N gets every later one on start.
struct Migration {
  int version;
  const char* sql;
};
constexpr Migration kMigrations[] = {
    {1, R"sql(
CREATE TABLE entries(idx BIGINT PRIMARY KEY CHECK(idx >= 0), bytes BYTEA NOT NULL);
CREATE TABLE log_head(one BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK(one), size BIGINT NOT NULL);
CREATE TABLE tree_nodes(level INTEGER NOT NULL, idx BIGINT NOT NULL, hash BYTEA NOT NULL,
  PRIMARY KEY(level, idx));
CREATE TABLE checkpoints(size BIGINT PRIMARY KEY, note TEXT NOT NULL);
CREATE TABLE participants(
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  token_hash TEXT NOT NULL UNIQUE,
  created_ms BIGINT NOT NULL,
  run INTEGER NOT NULL,
  done_in_run INTEGER NOT NULL,
  open_trial BIGINT);
CREATE TABLE trials(
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  participant BIGINT NOT NULL REFERENCES participants(id),
  run INTEGER NOT NULL,
  idx INTEGER NOT NULL,
  places TEXT NOT NULL,
  target INTEGER NOT NULL,
  nonce TEXT NOT NULL,
  commitment TEXT NOT NULL,
  created_ms BIGINT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('open', 'answered', 'quit')),
  answer TEXT,
  elapsed_ms BIGINT,
  answered_ms BIGINT,
  hit BOOLEAN,
  line TEXT,
  entry BIGINT UNIQUE REFERENCES entries(idx),
  UNIQUE(participant, run, idx));
CREATE INDEX trials_answered ON trials(participant, entry) WHERE state = 'answered';
)sql"},
};
constexpr int kSchemaVersion = kMigrations[std::size(kMigrations) - 1].version;

// The parameters of one statement: numbers and text as text, bytes sent as they are.
class Params {
 public:
  Params& Int(std::int64_t value) { return Add(std::to_string(value), 0); }
  Params& Text(std::string value) { return Add(std::move(value), 0); }
  Params& Bytes(std::string_view value) { return Add(std::string(value), 1); }
  [[nodiscard]] int Count() const { return static_cast<int>(values_.size()); }

 private:
  friend class Connection;
  Params& Add(std::string value, int format) {
    values_.push_back(std::move(value));
    formats_.push_back(format);
    return *this;
  }
  std::vector<std::string> values_;
  std::vector<int> formats_;
};

// One statement's outcome, rows in text.
class Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  Result& operator=(Result&& other) noexcept {
    std::swap(result_, other.result_);
    return *this;
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  [[nodiscard]] bool ok() const {
    const ExecStatusType status = PQresultStatus(result_);
    return result_ != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
  }
  [[nodiscard]] std::string SqlState() const {
    const char* state = result_ == nullptr ? nullptr : PQresultErrorField(result_, PG_DIAG_SQLSTATE);
    return state == nullptr ? std::string() : std::string(state);
  }
  [[nodiscard]] int Rows() const { return ok() ? PQntuples(result_) : 0; }
  [[nodiscard]] bool IsNull(int row, int column) const {
    return PQgetisnull(result_, row, column) != 0;
  }
  [[nodiscard]] std::string Text(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<std::size_t>(PQgetlength(result_, row, column)));
  }
  [[nodiscard]] std::int64_t Int(int row, int column) const {
    const char* text = PQgetvalue(result_, row, column);
    std::int64_t value = 0;
    std::from_chars(text, text + PQgetlength(result_, row, column), value);
    return value;
  }
  [[nodiscard]] bool Bool(int row, int column) const {
    return PQgetvalue(result_, row, column)[0] == 't';
  }
  // A bytea column, which the server writes as \x and two hex digits a byte.
  [[nodiscard]] std::string Bytes(int row, int column) const {
    const std::string text = Text(row, column);
    std::string bytes;
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return bytes;
    bytes.reserve((text.size() - 2) / 2);
    for (std::size_t at = 2; at + 1 < text.size(); at += 2) {
      unsigned value = 0;
      std::from_chars(text.data() + at, text.data() + at + 2, value, 16);
      bytes.push_back(static_cast<char>(value));
    }
    return bytes;
  }

 private:
  PGresult* result_;
};

void Quiet(void*, const char*) {}

// One connection to the server, used by one thread at a time.
class Connection {
 public:
  // Connects; null with a sentence in `fault` when the server cannot be reached.
  static std::unique_ptr<Connection> Open(const std::string& uri, std::string& fault) {
    PGconn* connection = PQconnectdb(uri.c_str());
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
      fault = "cannot connect to " + RedactedUri(uri) + ": " +
              (connection != nullptr ? Trimmed(PQerrorMessage(connection)) : "out of memory");
      PQfinish(connection);
      return nullptr;
    }
    PQsetNoticeProcessor(connection, Quiet, nullptr);
    return std::unique_ptr<Connection>(new Connection(connection));
  }
  ~Connection() { PQfinish(connection_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement with its parameters, prepared on this connection at its first use.
  Result Run(const std::string& sql, const Params& params = {}) {
    auto prepared = prepared_.find(sql);
    if (prepared == prepared_.end()) {
      const std::string name = "s" + std::to_string(prepared_.size());
      const Result made =
          Noted(Result(PQprepare(connection_, name.c_str(), sql.c_str(), params.Count(), nullptr)));
      if (!made.ok()) return RunOnce(sql, params);
      prepared = prepared_.emplace(sql, name).first;
    }
    const Values values(params);
    return Noted(Result(PQexecPrepared(connection_, prepared->second.c_str(), params.Count(),
                                       values.pointers(), values.lengths(), values.formats(), 0)));
  }
  // Runs one statement unprepared: one whose text is made for this use only.
  Result RunOnce(const std::string& sql, const Params& params) {
    const Values values(params);
    return Noted(Result(PQexecParams(connection_, sql.c_str(), params.Count(), nullptr,
                                     values.pointers(), values.lengths(), values.formats(), 0)));
  }
  // Runs statements without parameters, one after the other.
  Result RunScript(const char* sql) { return Noted(Result(PQexec(connection_, sql))); }

  // The SQLSTATE of the first statement refused since the last ForgetRefusal(): in a
  // transaction, every statement after a refused one is refused too, so the first names the cause.
  [[nodiscard]] const std::string& FirstRefusal() const { return firstRefusal_; }
  void ForgetRefusal() { firstRefusal_.clear(); }

  [[nodiscard]] bool Lost() const { return PQstatus(connection_) != CONNECTION_OK; }
  // Connects again after the connection was lost; true when it is back.
  bool Reconnect() {
    PQreset(connection_);
    prepared_.clear();
    if (Lost()) return false;
    PQsetNoticeProcessor(connection_, Quiet, nullptr);
    return true;
  }
  [[nodiscard]] std::string Error() const { return Trimmed(PQerrorMessage(connection_)); }

 private:
  explicit Connection(PGconn* connection) : connection_(connection) {}
  // The parameters as libpq takes them.
  class Values {
   public:
    explicit Values(const Params& params) : formats_(params.formats_) {
      for (const std::string& value : params.values_) {
        pointers_.push_back(value.data());
        lengths_.push_back(static_cast<int>(value.size()));
      }
    }
    [[nodiscard]] const char* const* pointers() const {
      return pointers_.empty() ? nullptr : pointers_.data();
    }
    [[nodiscard]] const int* lengths() const { return lengths_.empty() ? nullptr : lengths_.data(); }
    [[nodiscard]] const int* formats() const { return formats_.empty() ? nullptr : formats_.data(); }

   private:
    std::vector<const char*> pointers_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
  };
  Result Noted(Result result) {
    if (!result.ok() && firstRefusal_.empty()) {
      firstRefusal_ = result.SqlState();
      if (firstRefusal_.empty()) firstRefusal_ = "?";
    }
    return result;
  }
  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  PGconn* connection_;
  std::unordered_map<std::string, std::string> prepared_;  // statement text -> its name
  std::string firstRefusal_;
};

std::string ToBytes(const LogHash& hash) {
  return std::string(reinterpret_cast<const char*>(hash.data()), hash.size());
}

// The reads, on a connection of their own shared by every reading thread.
class Reader final : public NodeStore {
 public:
  explicit Reader(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

  // Runs a read; once more on a fresh connection when the connection was lost (a restarted
  // database server).
  Result Read(const std::string& sql, const Params& params = {}) const {
    std::lock_guard lock(mutex_);
    Result result = connection_->Run(sql, params);
    if (!result.ok() && connection_->Lost() && connection_->Reconnect()) {
      result = connection_->Run(sql, params);
    }
    return result;
  }

  [[nodiscard]] std::uint64_t LeafCount() const override {
    const Result size = Read("SELECT size FROM log_head");
    if (size.Rows() != 1) throw std::runtime_error("the log's store cannot read its size");
    return static_cast<std::uint64_t>(size.Int(0, 0));
  }
  [[nodiscard]] LogHash Node(NodeId node) const override {
    const Result read = Read("SELECT hash FROM tree_nodes WHERE level = $1 AND idx = $2",
                             Params().Int(node.level).Int(static_cast<std::int64_t>(node.index)));
    LogHash hash{};
    const std::string bytes = read.Rows() == 1 ? read.Bytes(0, 0) : std::string();
    if (bytes.size() != hash.size()) {
      throw std::runtime_error("the log's store holds no node " + std::to_string(node.level) +
                               "/" + std::to_string(node.index));
    }
    std::copy(bytes.begin(), bytes.end(), hash.begin());
    return hash;
  }
  void Keep(std::span<const KeptNode>) override {
    throw std::logic_error("the log's reader keeps no nodes");
  }

 private:
  std::unique_ptr<Connection> connection_;
  mutable std::mutex mutex_;
};

// The tree as one transaction extends it: the committed nodes it needs (the roots of the complete
// subtrees the committed tree splits into, the only ones an append reads) and the nodes its
// appends make, which are written together at the end.
class BatchNodes final : public NodeStore {
 public:
  explicit BatchNodes(std::uint64_t committedSize) : size_(committedSize) {}

  // A committed node, as the head's read gives it.
  void Know(NodeId node, const LogHash& hash) { known_[node] = hash; }

  [[nodiscard]] std::uint64_t LeafCount() const override { return size_; }
  [[nodiscard]] LogHash Node(NodeId node) const override {
    const auto found = known_.find(node);
    if (found == known_.end()) {
      throw std::runtime_error("the log's store holds no node " + std::to_string(node.level) +
                               "/" + std::to_string(node.index));
    }
    return found->second;
  }
  void Keep(std::span<const KeptNode> nodes) override {
    for (const KeptNode& kept : nodes) {
      known_[kept.node] = kept.hash;
      made_.push_back(kept);
    }
    ++size_;
  }
  [[nodiscard]] const std::vector<KeptNode>& Made() const { return made_; }

 private:
  std::uint64_t size_;
  std::map<NodeId, LogHash> known_;
  std::vector<KeptNode> made_;
};

struct ParticipantRow {
  std::int64_t id = 0;
  std::uint32_t run = 0;
  std::uint32_t doneInRun = 0;
  bool trialOpen = false;
};

class AnswerJob;

// What one transaction's jobs share: the answers whose entries it appends, in order, and the
// trials answered in it, for an answer given twice within one transaction.
struct Batch {
  std::vector<AnswerJob*> appended;
  std::unordered_map<std::int64_t, AnswerJob*> answered;
};

class PostgresStore;

// A request waiting for the writer: runs inside the transaction (perhaps more than once, when
// the transaction is tried again), answers after it.
class Job {
 public:
  virtual ~Job() = default;
  // False when a statement failed: the whole transaction is rolled back.
  [[nodiscard]] virtual bool Run(Connection& connection, Batch& batch) = 0;
  // committed false: nothing of the transaction is kept.
  virtual void Finish(bool committed) = 0;
  [[nodiscard]] virtual std::optional<std::uint64_t> StoredEntry() const { return {}; }
};

std::optional<ParticipantRow> LockParticipant(Connection& connection, const std::string& tokenHash,
                                              bool& failed) {
  const Result find = connection.Run(
      "SELECT id, run, done_in_run, open_trial IS NOT NULL FROM participants "
      "WHERE token_hash = $1 FOR UPDATE",
      Params().Text(tokenHash));
  failed = !find.ok();
  if (find.Rows() != 1) return std::nullopt;
  return ParticipantRow{find.Int(0, 0), static_cast<std::uint32_t>(find.Int(0, 1)),
                        static_cast<std::uint32_t>(find.Int(0, 2)), find.Bool(0, 3)};
}

class AddParticipantJob final : public Job {
 public:
  AddParticipantJob(NewParticipant request, std::function<void(ParticipantAdded)> done)
      : request_(std::move(request)), done_(std::move(done)) {}
  bool Run(Connection& connection, Batch&) override {
    result_ = {};
    const Result added = connection.Run(
        "INSERT INTO participants(token_hash, created_ms, run, done_in_run) "
        "VALUES ($1, $2, 1, 0) RETURNING id",
        Params().Text(request_.tokenHash).Int(request_.createdMs));
    if (added.Rows() != 1) return false;
    result_ = {StoreStatus::Done, added.Int(0, 0)};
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
  bool Run(Connection& connection, Batch&) override {
    result_ = {};
    bool failed = false;
    const auto participant = LockParticipant(connection, request_.tokenHash, failed);
    if (failed) return false;
    if (!participant) {
      result_.status = StoreStatus::Unauthorized;
      return true;
    }
    result_.participant = participant->id;
    if (participant->trialOpen || participant->run > request_.runsPerParticipant) {
      result_.status = StoreStatus::Conflict;
      return true;
    }
    const TrialDeal& deal = request_.deal;
    result_.run = participant->run;
    result_.index = participant->doneInRun + 1;
    const Result added = connection.Run(
        "WITH t AS (INSERT INTO trials(participant, run, idx, places, target, nonce, commitment, "
        "created_ms, state) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, 'open') RETURNING id) "
        "UPDATE participants SET open_trial = (SELECT id FROM t) WHERE id = $1 "
        "RETURNING open_trial",
        Params()
            .Int(participant->id)
            .Int(result_.run)
            .Int(result_.index)
            .Text(std::string(deal.places.begin(), deal.places.end()))
            .Int(deal.target)
            .Text(deal.nonceHex)
            .Text(deal.commitmentHex)
            .Int(deal.createdMs));
    if (added.Rows() != 1) return false;
    result_.trial = added.Int(0, 0);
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

  bool Run(Connection& connection, Batch& batch) override {
    result_ = {};
    storedEntry_.reset();
    first_ = nullptr;
    const Result find = connection.Run(
        "SELECT p.id, t.id, t.run, t.idx, t.places, t.target, t.nonce, t.commitment, "
        "t.created_ms, t.state, t.hit, t.line, t.entry "
        "FROM participants p LEFT JOIN trials t ON t.id = $2 AND t.participant = p.id "
        "WHERE p.token_hash = $1 FOR UPDATE OF p",
        Params().Text(request_.tokenHash).Int(request_.trial));
    if (!find.ok()) return false;
    if (find.Rows() != 1) {
      result_.status = StoreStatus::Unauthorized;
      return true;
    }
    if (find.IsNull(0, 1)) {
      result_.status = StoreStatus::NotFound;
      return true;
    }
    OpenTrial open;
    open.trial = request_.trial;
    open.participant = find.Int(0, 0);
    open.run = static_cast<std::uint32_t>(find.Int(0, 2));
    open.index = static_cast<std::uint32_t>(find.Int(0, 3));
    const std::string places = find.Text(0, 4);
    for (std::size_t i = 0; i < open.deal.places.size() && i < places.size(); ++i) {
      open.deal.places[i] = places[i];
    }
    open.deal.target = static_cast<int>(find.Int(0, 5));
    open.deal.nonceHex = find.Text(0, 6);
    open.deal.commitmentHex = find.Text(0, 7);
    open.deal.createdMs = find.Int(0, 8);
    const std::string state = find.Text(0, 9);
    if (state != "open") {
      // The first result stands: given again, never changed.
      result_.status = StoreStatus::Conflict;
      result_.quit = state == "quit";
      if (!result_.quit) {
        result_.scored.target = open.deal.target;
        result_.scored.nonceHex = open.deal.nonceHex;
        result_.scored.hit = find.Bool(0, 10);
        result_.scored.line = find.Text(0, 11);
        if (find.IsNull(0, 12)) {
          // Answered earlier in this transaction: its entry is taken at the end.
          const auto firstAnswer = batch.answered.find(open.trial);
          if (firstAnswer == batch.answered.end()) return false;
          first_ = firstAnswer->second;
        } else {
          result_.entry = static_cast<std::uint64_t>(find.Int(0, 12));
        }
      }
      return true;
    }
    if (request_.given.answer == 'Q') {
      const Result quit = connection.Run(
          "WITH t AS (UPDATE trials SET state = 'quit', answer = 'Q' WHERE id = $1) "
          "UPDATE participants SET run = run + 1, done_in_run = 0, open_trial = NULL "
          "WHERE id = $2",
          Params().Int(open.trial).Int(open.participant));
      if (!quit.ok()) return false;
      result_.status = StoreStatus::Done;
      result_.quit = true;
      result_.runEnded = true;
      return true;
    }
    result_.scored = scorer_(open, request_.given);
    result_.runEnded = open.index >= request_.trialsPerRun;
    const Result stored = connection.Run(
        "WITH t AS (UPDATE trials SET state = 'answered', answer = $1, elapsed_ms = $2, "
        "answered_ms = $3, hit = $4, target = $5, line = $6 WHERE id = $7) "
        "UPDATE participants SET run = run + $8::integer, "
        "done_in_run = CASE WHEN $8::integer = 1 THEN 0 ELSE done_in_run + 1 END, "
        "open_trial = NULL WHERE id = $9",
        Params()
            .Text(std::string(1, request_.given.answer))
            .Int(request_.given.elapsedMs)
            .Int(request_.given.answeredMs)
            .Text(result_.scored.hit ? "true" : "false")
            .Int(result_.scored.target)
            .Text(result_.scored.line)
            .Int(open.trial)
            .Int(result_.runEnded ? 1 : 0)
            .Int(open.participant));
    if (!stored.ok()) return false;
    result_.status = StoreStatus::Done;
    batch.appended.push_back(this);
    batch.answered[open.trial] = this;
    return true;
  }

  // The transaction's end: this answer's entry, once the log's head is held.
  void TakeEntry(std::uint64_t entry) {
    result_.entry = entry;
    storedEntry_ = entry;
  }
  [[nodiscard]] const std::string& EntryBytes() const { return result_.scored.entry; }
  [[nodiscard]] std::int64_t Trial() const { return request_.trial; }

  void Finish(bool committed) override {
    if (!committed) {
      result_ = {};
      storedEntry_.reset();
    } else if (first_ != nullptr) {
      result_.entry = first_->result_.entry;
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
  const AnswerJob* first_ = nullptr;
};

// A signed checkpoint, kept with the next commit; a size kept before (by any server) keeps its
// first note.
class KeepCheckpointJob final : public Job {
 public:
  KeepCheckpointJob(std::uint64_t size, std::string note) : size_(size), note_(std::move(note)) {}
  bool Run(Connection& connection, Batch&) override {
    return connection
        .Run("INSERT INTO checkpoints(size, note) VALUES ($1, $2) ON CONFLICT (size) DO NOTHING",
             Params().Int(static_cast<std::int64_t>(size_)).Text(note_))
        .ok();
  }
  void Finish(bool) override {}

 private:
  std::uint64_t size_;
  std::string note_;
};

// How one try of a transaction ended.
enum class Outcome {
  Committed,
  Retry,      // rolled back by a deadlock, or the connection was lost before COMMIT
  Failed,     // rolled back
  Uncertain,  // the connection was lost during COMMIT: perhaps kept, never acknowledged
};

class PostgresStore final : public StudyStore {
 public:
  PostgresStore(std::vector<std::unique_ptr<Connection>> writers, std::unique_ptr<Reader> reader)
      : writers_(std::move(writers)), reader_(std::move(reader)) {}
  ~PostgresStore() override { Close(); }

  bool Migrate(std::string& fault) {
    Connection& db = *writers_.front();
    bool ok = db.RunScript("BEGIN").ok() && db.RunScript(kStartLock).ok() &&
              db.RunScript("CREATE TABLE IF NOT EXISTS morvane_schema("
                           "version INTEGER PRIMARY KEY)")
                  .ok();
    const Result version = db.RunScript("SELECT COALESCE(MAX(version), 0) FROM morvane_schema");
    ok = ok && version.Rows() == 1;
    const std::int64_t found = ok ? version.Int(0, 0) : 0;
    if (ok && found > kSchemaVersion) {
      (void)db.RunScript("ROLLBACK");
      fault = "the database's schema version " + std::to_string(found) + " is newer than " +
              std::to_string(kSchemaVersion) + ", this server's";
      return false;
    }
    for (const Migration& migration : kMigrations) {
      if (!ok || migration.version <= found) continue;
      ok = db.RunScript(migration.sql).ok() &&
           db.Run("INSERT INTO morvane_schema(version) VALUES ($1)",
                  Params().Int(migration.version))
               .ok();
    }
    if (ok && db.RunScript("COMMIT").ok()) return true;
    fault = "cannot bring the database's schema to version " + std::to_string(kSchemaVersion) +
            ": " + db.Error();
    (void)db.RunScript("ROLLBACK");
    return false;
  }

  bool Begin(const std::string& planBytes, std::string& fault) override {
    Connection& db = *writers_.front();
    bool ok = db.RunScript("BEGIN").ok() && db.RunScript(kStartLock).ok();
    const Result first = db.RunScript("SELECT bytes FROM entries WHERE idx = 0");
    ok = ok && first.ok();
    if (ok && first.Rows() == 1 && first.Bytes(0, 0) != planBytes) {
      (void)db.RunScript("ROLLBACK");
      fault = "the database holds a study with another plan";
      return false;
    }
    if (ok && first.Rows() == 0) {
      ok = db.Run("INSERT INTO entries(idx, bytes) VALUES (0, $1)", Params().Bytes(planBytes))
               .ok() &&
           db.Run("INSERT INTO tree_nodes(level, idx, hash) VALUES (0, 0, $1)",
                  Params().Bytes(ToBytes(LeafHash(planBytes))))
               .ok() &&
           db.RunScript("INSERT INTO log_head(size) VALUES (1)").ok();
    }
    // Entries and leaves are only ever written together, under the head.
    const Result sizes = db.RunScript(
        "SELECT (SELECT size FROM log_head), (SELECT count(*) FROM entries), "
        "(SELECT count(*) FROM tree_nodes WHERE level = 0)");
    const bool whole = sizes.Rows() == 1 && sizes.Int(0, 0) == sizes.Int(0, 1) &&
                       sizes.Int(0, 1) == sizes.Int(0, 2);
    if (!ok || !whole || !db.RunScript("COMMIT").ok()) {
      fault = ok && !whole ? "the log's tree does not match its entries"
                           : "cannot store the plan: " + db.Error();
      (void)db.RunScript("ROLLBACK");
      return false;
    }
    for (const auto& writer : writers_) {
      writerThreads_.emplace_back([this, &writer] { WriteLoop(*writer); });
    }
    return true;
  }

  void AddParticipant(NewParticipant request,
                      std::function<void(ParticipantAdded)> done) override {
    Enqueue(std::make_unique<AddParticipantJob>(std::move(request), std::move(done)));
  }
  void OpenNewTrial(NewTrial request, std::function<void(TrialOpened)> done) override {
    Enqueue(std::make_unique<OpenTrialJob>(std::move(request), std::move(done)));
  }
  void Answer(NewAnswer request, Scorer scorer,
              std::function<void(AnswerStored)> done) override {
    Enqueue(std::make_unique<AnswerJob>(std::move(request), std::move(scorer), std::move(done)));
  }

  std::uint64_t EntryCount() override {
    const Result size = reader_->Read("SELECT size FROM log_head");
    return size.Rows() == 1 ? static_cast<std::uint64_t>(size.Int(0, 0)) : 0;
  }

  std::vector<std::string> Entries(std::uint64_t start, std::uint64_t end) override {
    const Result read =
        reader_->Read("SELECT bytes FROM entries WHERE idx >= $1 AND idx < $2 ORDER BY idx",
                      Params()
                          .Int(static_cast<std::int64_t>(std::min<std::uint64_t>(start, INT64_MAX)))
                          .Int(static_cast<std::int64_t>(std::min<std::uint64_t>(end, INT64_MAX))));
    std::vector<std::string> entries;
    for (int row = 0; row < read.Rows(); ++row) entries.push_back(read.Bytes(row, 0));
    return entries;
  }

  std::vector<StoredLine> LinesByParticipant() override {
    const Result read = reader_->Read(
        "SELECT participant, line FROM trials WHERE state = 'answered' "
        "ORDER BY participant, entry");
    std::vector<StoredLine> lines;
    for (int row = 0; row < read.Rows(); ++row) {
      lines.push_back({read.Int(row, 0), read.Text(row, 1)});
    }
    return lines;
  }

  std::uint64_t ParticipantCount() override {
    const Result count = reader_->Read("SELECT count(*) FROM participants");
    return count.Rows() == 1 ? static_cast<std::uint64_t>(count.Int(0, 0)) : 0;
  }

  NodeStore& LogNodes() override { return *reader_; }

  void KeepCheckpoint(std::uint64_t size, std::string note) override {
    Enqueue(std::make_unique<KeepCheckpointJob>(size, std::move(note)));
  }

  std::vector<std::pair<std::uint64_t, std::string>> Checkpoints() override {
    const Result read = reader_->Read("SELECT size, note FROM checkpoints ORDER BY size");
    if (!read.ok()) throw std::runtime_error("the log's store cannot read the checkpoints");
    std::vector<std::pair<std::uint64_t, std::string>> kept;
    for (int row = 0; row < read.Rows(); ++row) {
      kept.emplace_back(static_cast<std::uint64_t>(read.Int(row, 0)), read.Text(row, 1));
    }
    return kept;
  }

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
    for (std::thread& writer : writerThreads_) writer.join();
    writerThreads_.clear();
  }

 private:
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

  void WriteLoop(Connection& db) {
    std::vector<std::unique_ptr<Job>> jobs;
    for (;;) {
      std::vector<TrialStoredListener> listeners;
      {
        std::unique_lock lock(queueMutex_);
        wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        while (!queue_.empty() && jobs.size() < kMostPerCommit) {
          jobs.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        listeners = listeners_;
      }
      const bool committed = RunJobs(db, jobs);
      for (const auto& job : jobs) job->Finish(committed);
      if (committed) {
        for (const auto& job : jobs) {
          if (const auto entry = job->StoredEntry()) {
            for (const auto& listener : listeners) listener(*entry);
          }
        }
      }
      jobs.clear();
    }
  }

  bool RunJobs(Connection& db, std::vector<std::unique_ptr<Job>>& jobs) {
    for (int attempt = 1;; ++attempt) {
      if (db.Lost() && !db.Reconnect()) return false;
      const Outcome outcome = TryJobs(db, jobs);
      if (outcome == Outcome::Committed) return true;
      if (outcome != Outcome::Retry || attempt == kMostTries) return false;
    }
  }

  Outcome TryJobs(Connection& db, std::vector<std::unique_ptr<Job>>& jobs) {
    Batch batch;
    db.ForgetRefusal();
    const Result begin = db.RunScript("BEGIN");
    bool whole = begin.ok();
    for (const auto& job : jobs) {
      if (!whole) break;
      whole = job->Run(db, batch);
    }
    whole = whole && AppendEntries(db, batch);
    if (!whole) {
      const bool lost = db.Lost();
      // A deadlock between servers, each holding participants the other wants, is chosen by the
      // database to lose; its transaction can simply run again.
      const bool deadlocked = db.FirstRefusal().starts_with("40");
      (void)db.RunScript("ROLLBACK");
      return lost || deadlocked ? Outcome::Retry : Outcome::Failed;
    }
    const Result commit = db.RunScript("COMMIT");
    if (commit.ok()) return Outcome::Committed;
    return db.Lost() ? Outcome::Uncertain : Outcome::Failed;
  }

  // Takes the log's head, gives each answer of the transaction its entry in order, and writes
  // the entries, their tree nodes and the new head. The head is locked last, and held for three
  // statements and the COMMIT: the lock, the tree's right edge, then every write at once. The
  // edge is read by a statement of its own: one that waited for the lock sees the head another
  // server just committed, but only a later statement sees that server's nodes.
  bool AppendEntries(Connection& db, Batch& batch) {
    if (batch.appended.empty()) return true;
    const Result head = db.Run("SELECT size FROM log_head FOR UPDATE");
    if (head.Rows() != 1) return false;
    const auto committed = static_cast<std::uint64_t>(head.Int(0, 0));
    const Result edge = db.Run(
        "SELECT n.level, n.idx, n.hash FROM generate_series(0, 62) AS lv "
        "JOIN tree_nodes n ON n.level = lv AND n.idx = ($1::bigint >> lv) - 1 "
        "WHERE (($1::bigint >> lv) & 1) = 1",
        Params().Int(static_cast<std::int64_t>(committed)));
    if (!edge.ok()) return false;
    BatchNodes nodes(committed);
    for (int row = 0; row < edge.Rows(); ++row) {
      const std::string bytes = edge.Bytes(row, 2);
      LogHash hash{};
      if (bytes.size() != hash.size()) return false;
      std::copy(bytes.begin(), bytes.end(), hash.begin());
      nodes.Know({static_cast<unsigned>(edge.Int(row, 0)), static_cast<std::uint64_t>(edge.Int(row, 1))},
                 hash);
    }
    MerkleTree tree(nodes);
    Params params;
    int next = 0;
    // The placeholders of one row, numbered on: each "$N" followed by its cast.
    const auto row = [&next](std::initializer_list<const char*> casts) {
      std::string text = "(";
      for (const char* cast : casts) {
        text += (text.size() > 1 ? ", $" : "$") + std::to_string(++next) + cast;
      }
      return text + ")";
    };
    std::string entries = "WITH e AS (INSERT INTO entries(idx, bytes) VALUES ";
    try {
      for (std::size_t at = 0; at < batch.appended.size(); ++at) {
        AnswerJob& answer = *batch.appended[at];
        const std::uint64_t entry = tree.Append(answer.EntryBytes());
        answer.TakeEntry(entry);
        entries += (at == 0 ? "" : ", ") + row({"::bigint", "::bytea"});
        params.Int(static_cast<std::int64_t>(entry)).Bytes(answer.EntryBytes());
      }
    } catch (const std::exception&) {
      return false;
    }
    std::string kept = "), n AS (INSERT INTO tree_nodes(level, idx, hash) VALUES ";
    const std::vector<KeptNode>& made = nodes.Made();
    for (std::size_t at = 0; at < made.size(); ++at) {
      kept += (at == 0 ? "" : ", ") + row({"::integer", "::bigint", "::bytea"});
      params.Int(made[at].node.level)
          .Int(static_cast<std::int64_t>(made[at].node.index))
          .Bytes(ToBytes(made[at].hash));
    }
    std::string trials = "), t AS (UPDATE trials SET entry = v.entry FROM (VALUES ";
    for (std::size_t at = 0; at < batch.appended.size(); ++at) {
      const AnswerJob& answer = *batch.appended[at];
      trials += (at == 0 ? "" : ", ") + row({"::bigint", "::bigint"});
      params.Int(answer.Trial()).Int(static_cast<std::int64_t>(*answer.StoredEntry()));
    }
    const std::string size = "$" + std::to_string(++next);
    params.Int(static_cast<std::int64_t>(nodes.LeafCount()));
    return db.RunOnce(entries + kept + trials + ") AS v(id, entry) WHERE trials.id = v.id) "
                      "UPDATE log_head SET size = " + size,
                      params)
        .ok();
  }

  std::vector<std::unique_ptr<Connection>> writers_;
  std::unique_ptr<Reader> reader_;
  std::mutex queueMutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::vector<TrialStoredListener> listeners_;
  bool closed_ = false;
  std::vector<std::thread> writerThreads_;
};

}  // namespace

bool IsPostgresUri(std::string_view uri) {
  return uri.starts_with("postgresql://") || uri.starts_with("postgres://");
}

std::string RedactedUri(std::string_view uri) {
  const std::size_t scheme = uri.find("://");
  const std::size_t at = uri.find('@');
  if (scheme == std::string_view::npos || at == std::string_view::npos || at < scheme) {
    return std::string(uri);
  }
  const std::size_t colon = uri.substr(0, at).find(':', scheme + 3);
  if (colon == std::string_view::npos) return std::string(uri);
  return std::string(uri.substr(0, colon + 1)) + "***" + std::string(uri.substr(at));
}

std::unique_ptr<StudyStore> OpenPostgresStore(const std::string& uri, std::string& fault) {
  std::vector<std::unique_ptr<Connection>> writers;
  for (int count = 0; count < kWriters; ++count) {
    writers.push_back(Connection::Open(uri, fault));
    if (writers.back() == nullptr) return nullptr;
  }
  std::unique_ptr<Connection> reading = Connection::Open(uri, fault);
  if (reading == nullptr) return nullptr;
  auto store = std::make_unique<PostgresStore>(std::move(writers),
                                               std::make_unique<Reader>(std::move(reading)));
  if (!store->Migrate(fault)) return nullptr;
  return store;
}

}  // namespace morvane::store
