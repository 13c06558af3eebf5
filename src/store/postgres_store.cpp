// The PostgreSQL store: a server's answers waiting run as one transaction on one writer, which
// locks the log's head row last and briefly, so that servers take turns only over the entries.
#include "store/postgres_store.h"

#include <libpq-fe.h>

#include "study/trial_steps.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace morvane::store {
namespace {

using namespace study;

// The most requests one transaction takes, so that one commit never waits on a long queue.
constexpr std::size_t kMostPerCommit = 1024;
// Writer connections a server, each running its own transaction: one for the answers, the rest
// for participants and deals, so that those never wait behind the head.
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
    // The study's end, kept with the head that every answer's transaction locks.
    {2, "ALTER TABLE log_head ADD COLUMN ended BOOLEAN NOT NULL DEFAULT FALSE;"},
    // An answered trial's entry named in the entry's row, which is inserted under the head
    // anyway, instead of the trial's row being updated a second time while the head is held;
    // and room in each page, so that the updates of trials and participants stay in their page
    // and leave the indexes alone.
    {3, R"sql(
ALTER TABLE entries ADD COLUMN trial BIGINT UNIQUE;
UPDATE entries SET trial = t.id FROM trials t WHERE t.entry = entries.idx;
DROP INDEX trials_answered;
ALTER TABLE trials DROP COLUMN entry;
ALTER TABLE trials SET (fillfactor = 60);
ALTER TABLE participants SET (fillfactor = 60);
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

  // Sends the statements at once and reads their results in order: one round trip for them
  // all. Each runs as if alone (its own snapshot); once one is refused the rest are skipped,
  // their results not ok. Fewer results than statements when the connection was lost.
  std::vector<Result> RunTogether(const std::vector<std::pair<std::string, Params>>& statements) {
    std::vector<Result> results;
    // Statements with parameters are prepared at their first use, as Run does.
    std::vector<const std::string*> names;
    for (const auto& [sql, params] : statements) {
      names.push_back(nullptr);
      if (params.Count() == 0) continue;
      auto prepared = prepared_.find(sql);
      if (prepared == prepared_.end()) {
        const std::string name = "s" + std::to_string(prepared_.size());
        if (!Noted(Result(PQprepare(connection_, name.c_str(), sql.c_str(), params.Count(),
                                    nullptr)))
                 .ok()) {
          return results;
        }
        prepared = prepared_.emplace(sql, name).first;
      }
      names.back() = &prepared->second;
    }
    if (PQenterPipelineMode(connection_) != 1) return results;
    bool sent = true;
    for (std::size_t at = 0; at < statements.size(); ++at) {
      const auto& [sql, params] = statements[at];
      const Values values(params);
      sent = sent &&
             (names[at] != nullptr
                  ? PQsendQueryPrepared(connection_, names[at]->c_str(), params.Count(),
                                        values.pointers(), values.lengths(), values.formats(), 0)
                  : PQsendQueryParams(connection_, sql.c_str(), 0, nullptr, nullptr, nullptr,
                                      nullptr, 0)) == 1;
    }
    sent = sent && PQpipelineSync(connection_) == 1;
    while (sent && results.size() < statements.size()) {
      PGresult* first = PQgetResult(connection_);
      if (first == nullptr) break;
      // The statement's result, then the null that ends it.
      while (PGresult* more = PQgetResult(connection_)) PQclear(more);
      results.push_back(Noted(Result(first)));
    }
    // The sync's own result, after which the connection takes statements one at a time again.
    for (int guard = 0; sent && guard < 4; ++guard) {
      PGresult* rest = PQgetResult(connection_);
      if (rest == nullptr) continue;
      const bool synced = PQresultStatus(rest) == PGRES_PIPELINE_SYNC;
      PQclear(rest);
      if (synced) break;
    }
    if (PQexitPipelineMode(connection_) != 1 && !Lost()) {
      // Left in the pipeline: the connection is of no further use as it stands.
      PQreset(connection_);
      prepared_.clear();
    }
    return results;
  }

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

// How one try of a transaction ended.
enum class Outcome {
  Committed,
  Retry,      // rolled back by a deadlock, or the connection was lost before COMMIT
  Failed,     // rolled back
  Uncertain,  // the connection was lost during COMMIT: perhaps kept, never acknowledged as kept
  Unreachable,  // the database could not be reached, or refused for want of itself: nothing kept
};

// Whether a refusal says the database is not there to take the request just now, rather than
// that the request failed: a connection fault (class 08), too many connections, or the server
// shutting down or starting up (57P01-57P03).
bool UnreachableState(std::string_view state) {
  return state.starts_with("08") || state == "53300" || state == "57P01" || state == "57P02" ||
         state == "57P03";
}

// A transaction rolled back for the reason its first refusal gives.
Outcome RolledBack(const Connection& db) {
  return db.Lost() || UnreachableState(db.FirstRefusal()) ? Outcome::Unreachable : Outcome::Failed;
}

// Which writers run a job: the answers and checkpoints, which take the log's head, go to one
// writer a server, so that all the answers waiting share one turn at the head; participants
// and deals, which never take it, to the others.
enum class Lane { Entries, Others };

// A request waiting for a writer: decided inside the transaction (perhaps more than once, when
// the transaction is tried again), answered after it.
class Job {
 public:
  virtual ~Job() = default;
  [[nodiscard]] virtual Lane LaneOf() const { return Lane::Others; }
  // The participant's token hash and the trial (0 for none) the job will look up, if any.
  [[nodiscard]] virtual std::optional<std::pair<std::string, std::int64_t>> LooksUp() const {
    return std::nullopt;
  }
  // Whether the job may open a trial, which takes an id drawn ahead.
  [[nodiscard]] virtual bool OpensTrial() const { return false; }
  // False when a statement failed: the whole transaction is rolled back.
  [[nodiscard]] virtual bool Run(Connection& connection, TransactionSteps& steps) = 0;
  // How the transaction ended; only Committed keeps its result.
  virtual void Finish(Outcome outcome) = 0;
};

// A result as the transaction's end leaves it: kept, void, or not known to be either.
template <typename Result>
Result Settled(Result result, Outcome outcome) {
  if (outcome == Outcome::Committed) return result;
  Result none{};
  none.status = outcome == Outcome::Uncertain     ? StoreStatus::Unknown
                : outcome == Outcome::Unreachable ? StoreStatus::Unreachable
                                                  : StoreStatus::Failed;
  return none;
}

// A PostgreSQL array literal in text, "{"a","b"}": each element quoted, so that any text goes.
class ArrayText {
 public:
  void Add(std::string_view element) {
    text_ += text_.size() > 1 ? ",\"" : "\"";
    for (const char c : element) {
      if (c == '"' || c == '\\') text_ += '\\';
      text_ += c;
    }
    text_ += '"';
  }
  // An element known to need no quoting: digits or hex.
  void AddBare(std::string_view element) {
    if (text_.size() > 1) text_ += ',';
    text_ += element;
  }
  [[nodiscard]] std::string Take() { return std::move(text_) + "}"; }

 private:
  std::string text_ = "{";
};

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto value = static_cast<unsigned char>(c);
    hex += kDigits[value >> 4];
    hex += kDigits[value & 15];
  }
  return hex;
}

// The hits of the stored trials in the order of the log, as committed.
constexpr const char* kHitsInLogOrder =
    "SELECT COALESCE(string_agg(CASE WHEN t.hit THEN '1' ELSE '0' END, '' ORDER BY e.idx), '') "
    "FROM entries e JOIN trials t ON t.id = e.trial";

// The store's queries on one writer connection, inside its transaction. The log's head is a row
// locked last, so that servers take turns only over the entries.
class PostgresQueries final : public StoreQueries {
 public:
  explicit PostgresQueries(Connection& db) : db_(db) {}

  bool ReadEnded(bool& ended) override {
    if (!WriteNewTrials()) return false;
    const Result read = db_.Run("SELECT ended FROM log_head");
    if (read.Rows() != 1) return false;
    ended = read.Bool(0, 0);
    return true;
  }

  bool AddParticipant(const NewParticipant& request, std::int64_t& participant) override {
    if (!WriteNewTrials()) return false;
    const Result added = db_.Run(
        "INSERT INTO participants(token_hash, created_ms, run, done_in_run) "
        "VALUES ($1, $2, 1, 0) RETURNING id",
        Params().Text(request.tokenHash).Int(request.createdMs));
    if (added.Rows() != 1) return false;
    participant = added.Int(0, 0);
    return true;
  }

  // What the jobs of a transaction will look up, read ahead in one statement that locks
  // every participant found; a trial of 0 asks for the participant alone. Each read-ahead
  // answers its first lookup only: a later one reads the rows as this transaction has changed
  // them.
  struct Lookup {
    std::string tokenHash;
    std::int64_t trial = 0;
  };
  [[nodiscard]] std::pair<std::string, Params> ReadAheadStatement(const std::vector<Lookup>& lookups) {
    std::string tokens = "{";
    std::string trials = "{";
    ahead_.clear();
    for (const Lookup& lookup : lookups) {
      // Tokens' hashes are hex and trials numbers: nothing in them needs quoting.
      tokens += (tokens.size() > 1 ? "," : "") + lookup.tokenHash;
      trials += (trials.size() > 1 ? "," : "") + std::to_string(lookup.trial);
      ahead_.try_emplace({lookup.tokenHash, lookup.trial});
    }
    return {std::string("SELECT r.token, r.trial, ") + kRowColumns +
                " FROM unnest($1::text[], $2::bigint[]) AS r(token, trial) "
                "JOIN participants p ON p.token_hash = r.token LEFT JOIN LATERAL " +
                TrialById("r.trial") + " ON t.participant = p.id ORDER BY p.id FOR UPDATE OF p",
            Params().Text(tokens + "}").Text(trials + "}")};
  }
  void ForgetReadAhead() {
    ahead_.clear();
    trialIds_.clear();
    newTrials_.clear();
  }

  // Trial ids drawn for the deals of a transaction in the round trip of its read-ahead, so that
  // their trials are written together with the COMMIT rather than one round trip each. Ids a
  // transaction draws and does not keep are never used: the ids have gaps, as after a rollback.
  [[nodiscard]] static std::pair<std::string, Params> TrialIdsStatement(std::size_t count) {
    return {"SELECT nextval(pg_get_serial_sequence('trials', 'id')) FROM generate_series(1, $1)",
            Params().Int(static_cast<std::int64_t>(count))};
  }
  [[nodiscard]] bool TakeTrialIds(const Result& read) {
    if (!read.ok()) return false;
    for (int row = read.Rows() - 1; row >= 0; --row) trialIds_.push_back(read.Int(row, 0));
    return true;
  }
  [[nodiscard]] bool TakeReadAhead(const Result& read) {
    if (!read.ok()) return false;
    for (int row = 0; row < read.Rows(); ++row) {
      const auto found = ahead_.find({read.Text(row, 0), read.Int(row, 1)});
      if (found != ahead_.end()) found->second = RowOf(read, row, 2);
    }
    return true;
  }

  bool FindParticipant(const std::string& tokenHash, std::optional<ParticipantState>& found,
                       bool& ended) override {
    std::optional<TrialFound> none;
    return FindTrialOf(tokenHash, 0, found, none, ended);
  }

  bool FindTrialOf(const std::string& tokenHash, std::int64_t trial,
                   std::optional<ParticipantState>& participant, std::optional<TrialFound>& found,
                   bool& ended) override {
    if (const auto ahead = ahead_.find({tokenHash, trial}); ahead != ahead_.end()) {
      participant = ahead->second.participant;
      found = ahead->second.trial;
      ended = ahead->second.ended;
      ahead_.erase(ahead);
      return true;
    }
    // It reads the rows as this transaction left them, so the trials it opened go first.
    if (!WriteNewTrials()) return false;
    const Result find = db_.Run(std::string("SELECT ") + kRowColumns +
                                    " FROM participants p LEFT JOIN LATERAL " + TrialById("$2") +
                                    " ON t.participant = p.id WHERE p.token_hash = $1 "
                                    "FOR UPDATE OF p",
                                Params().Text(tokenHash).Int(trial));
    if (!find.ok()) return false;
    if (find.Rows() != 1) return true;
    const Row row = RowOf(find, 0, 0);
    participant = row.participant;
    found = row.trial;
    ended = row.ended;
    return true;
  }

  bool AddTrial(std::int64_t participant, std::uint32_t run, std::uint32_t index,
                const TrialDeal& deal, std::int64_t& trial) override {
    if (!trialIds_.empty()) {
      trial = trialIds_.back();
      trialIds_.pop_back();
      newTrials_.push_back({trial, participant, run, index, deal});
      return true;
    }
    if (!WriteNewTrials()) return false;
    const Result added = db_.Run(
        "WITH t AS (INSERT INTO trials(participant, run, idx, places, target, nonce, commitment, "
        "created_ms, state) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, 'open') RETURNING id) "
        "UPDATE participants SET open_trial = (SELECT id FROM t) WHERE id = $1 "
        "RETURNING open_trial",
        Params()
            .Int(participant)
            .Int(run)
            .Int(index)
            .Text(std::string(deal.places.begin(), deal.places.end()))
            .Int(deal.target)
            .Text(deal.nonceHex)
            .Text(deal.commitmentHex)
            .Int(deal.createdMs));
    if (added.Rows() != 1) return false;
    trial = added.Int(0, 0);
    return true;
  }

  bool QuitRun(const OpenTrial& open) override {
    if (!WriteNewTrials()) return false;
    return db_
        .Run("WITH t AS (UPDATE trials SET state = 'quit', answer = 'Q' WHERE id = $1) "
             "UPDATE participants SET run = run + 1, done_in_run = 0, open_trial = NULL "
             "WHERE id = $2",
             Params().Int(open.trial).Int(open.participant))
        .ok();
  }

  // The answers' trials and their participants' progress written ahead, then the lock and the
  // tree's right edge, all in one round trip, so that the head is held only for what needs it.
  // The edge is read by a statement of its own after the lock: one that waited for the lock
  // sees the head another server just committed, but only a later statement sees that server's
  // nodes.
  bool TakeHead(std::span<const KeptAnswer> coming, LogHead& head) override {
    if (!WriteNewTrials()) return false;
    writtenAhead_ = coming;
    // What the entries need that does not hang on where they go, made before the head is held.
    leaves_.clear();
    entriesHex_.clear();
    for (const KeptAnswer& answer : coming) {
      leaves_.push_back(LeafHash(answer.scored.entry));
      entriesHex_.push_back(HexOf(answer.scored.entry));
    }
    std::vector<Result> read = db_.RunTogether(
        {AnswersStatement(coming),
         {"SELECT size, ended FROM log_head FOR UPDATE", {}},
         // Each node by its key, so that no plan reads the whole tree.
         {"SELECT lv, (h.size >> lv) - 1, (SELECT n.hash FROM tree_nodes n WHERE n.level = lv "
          "AND n.idx = (h.size >> lv) - 1), h.size FROM log_head h "
          "CROSS JOIN generate_series(0, 62) AS lv WHERE ((h.size >> lv) & 1) = 1",
          {}}});
    if (read.size() != 3 || !read[0].ok() || read[1].Rows() != 1 || !read[2].ok()) return false;
    head = {static_cast<std::uint64_t>(read[1].Int(0, 0)), read[1].Bool(0, 1)};
    for (int row = 0; row < read[2].Rows(); ++row) {
      if (static_cast<std::uint64_t>(read[2].Int(row, 3)) != head.size) return false;
    }
    edge_.emplace(std::move(read[2]));
    return true;
  }

  // The transaction's writes, made by WriteAnswers and sent with its COMMIT; none when empty.
  [[nodiscard]] std::vector<std::pair<std::string, Params>> TakeWrites() {
    std::vector<std::pair<std::string, Params>> writes;
    if (!newTrials_.empty()) writes.push_back(NewTrialsStatement());
    newTrials_.clear();
    for (auto& write : writes_) writes.push_back(std::move(write));
    writes_.clear();
    edge_.reset();
    return writes;
  }

  bool CommittedHits(std::string& hits) override {
    if (!WriteNewTrials()) return false;
    // The trials written ahead in this transaction have no entry yet, so are not counted.
    const Result read = db_.Run(kHitsInLogOrder);
    if (read.Rows() != 1) return false;
    hits = read.Text(0, 0);
    return true;
  }

  // The writes under the head, sent with the COMMIT (TakeWrites): the entries, each naming its
  // trial, their tree nodes from the edge TakeHead read, and the new head. When the study ended
  // before some of the answers written ahead, those are put back as they were: open.
  bool WriteAnswers(std::span<const KeptAnswer> answers, const LogHead& newHead) override {
    if (!edge_) return false;
    const Result& edge = *edge_;
    const std::uint64_t committed = newHead.size - answers.size();
    BatchNodes nodes(committed);
    for (int row = 0; row < edge.Rows(); ++row) {
      const std::string bytes = edge.Bytes(row, 2);
      LogHash hash{};
      if (bytes.size() != hash.size()) return false;
      std::copy(bytes.begin(), bytes.end(), hash.begin());
      nodes.Know({static_cast<unsigned>(edge.Int(row, 0)),
                  static_cast<std::uint64_t>(edge.Int(row, 1))},
                 hash);
    }
    MerkleTree tree(nodes);
    ArrayText entryBytes, trials, levels, indexes, hashes;
    try {
      for (std::size_t at = 0; at < answers.size(); ++at) {
        // The entries follow the committed ones in order, as the statement numbers them.
        if (answers[at].entry != committed + at ||
            tree.AppendLeaf(leaves_.at(at)) != answers[at].entry) {
          return false;
        }
        entryBytes.AddBare(entriesHex_.at(at));
        trials.AddBare(std::to_string(answers[at].open.trial));
      }
    } catch (const std::exception&) {
      return false;
    }
    for (const KeptNode& made : nodes.Made()) {
      levels.AddBare(std::to_string(made.node.level));
      indexes.AddBare(std::to_string(made.node.index));
      hashes.AddBare(HexOf(ToBytes(made.hash)));
    }
    if (answers.size() < writtenAhead_.size()) {
      writes_.push_back(UndoStatement(writtenAhead_.subspan(answers.size())));
    }
    Params params;
    params.Int(static_cast<std::int64_t>(committed));
    for (ArrayText* column : {&entryBytes, &trials, &levels, &indexes, &hashes}) {
      params.Text(column->Take());
    }
    params.Int(static_cast<std::int64_t>(newHead.size)).Text(newHead.ended ? "true" : "false");
    // One text whatever the number of answers, so that it is prepared once; only inserts and
    // the head's update, so that the head is held as briefly as the entries allow.
    writes_.push_back(
        {"WITH e AS (INSERT INTO entries(idx, bytes, trial) "
         "SELECT $1::bigint + o - 1, decode(b, 'hex'), t "
         "FROM unnest($2::text[], $3::bigint[]) WITH ORDINALITY AS x(b, t, o)), "
         "n AS (INSERT INTO tree_nodes(level, idx, hash) "
         "SELECT l, i, decode(h, 'hex') FROM unnest($4::integer[], $5::bigint[], $6::text[]) "
         "AS x(l, i, h)) "
         "UPDATE log_head SET size = $7, ended = $8",
         std::move(params)});
    return true;
  }

 private:
  // The answered trials, their entries left for the head, and their participants' progress.
  static std::pair<std::string, Params> AnswersStatement(std::span<const KeptAnswer> answers) {
    ArrayText trials, answerGiven, elapsed, answered, hits, targets, lines, participants, endsRun;
    for (const KeptAnswer& answer : answers) {
      trials.Add(std::to_string(answer.open.trial));
      answerGiven.Add(std::string(1, answer.given.answer));
      elapsed.Add(std::to_string(answer.given.elapsedMs));
      answered.Add(std::to_string(answer.given.answeredMs));
      hits.Add(answer.scored.hit ? "t" : "f");
      targets.Add(std::to_string(answer.scored.target));
      lines.Add(answer.scored.line);
      participants.Add(std::to_string(answer.open.participant));
      endsRun.Add(answer.endsRun ? "1" : "0");
    }
    Params params;
    for (ArrayText* column : {&trials, &answerGiven, &elapsed, &answered, &hits, &targets, &lines,
                              &participants, &endsRun}) {
      params.Text(column->Take());
    }
    return {"WITH t AS (UPDATE trials SET state = 'answered', answer = v.answer, "
            "elapsed_ms = v.elapsed, answered_ms = v.answered, hit = v.hit, target = v.target, "
            "line = v.line FROM unnest($1::bigint[], $2::text[], $3::bigint[], $4::bigint[], "
            "$5::boolean[], $6::integer[], $7::text[]) "
            "AS v(id, answer, elapsed, answered, hit, target, line) WHERE trials.id = v.id) "
            "UPDATE participants SET run = run + v.ends, "
            "done_in_run = CASE WHEN v.ends = 1 THEN 0 ELSE done_in_run + 1 END, "
            "open_trial = NULL FROM unnest($8::bigint[], $9::integer[]) AS v(id, ends) "
            "WHERE participants.id = v.id",
            std::move(params)};
  }

  // The trials the deals opened, with the participants' open trial, in one statement.
  [[nodiscard]] std::pair<std::string, Params> NewTrialsStatement() const {
    ArrayText ids, participants, runs, indexes, places, targets, nonces, commitments, created;
    for (const NewTrialRow& row : newTrials_) {
      ids.AddBare(std::to_string(row.id));
      participants.AddBare(std::to_string(row.participant));
      runs.AddBare(std::to_string(row.run));
      indexes.AddBare(std::to_string(row.index));
      places.Add(std::string_view(row.deal.places.data(), row.deal.places.size()));
      targets.AddBare(std::to_string(row.deal.target));
      nonces.Add(row.deal.nonceHex);
      commitments.Add(row.deal.commitmentHex);
      created.AddBare(std::to_string(row.deal.createdMs));
    }
    Params params;
    for (ArrayText* column : {&ids, &participants, &runs, &indexes, &places, &targets, &nonces,
                              &commitments, &created}) {
      params.Text(column->Take());
    }
    return {"WITH t AS (INSERT INTO trials(id, participant, run, idx, places, target, nonce, "
            "commitment, created_ms, state) OVERRIDING SYSTEM VALUE "
            "SELECT id, participant, run, idx, places, target, nonce, commitment, created, 'open' "
            "FROM unnest($1::bigint[], $2::bigint[], $3::integer[], $4::integer[], $5::text[], "
            "$6::integer[], $7::text[], $8::text[], $9::bigint[]) "
            "AS v(id, participant, run, idx, places, target, nonce, commitment, created)) "
            "UPDATE participants SET open_trial = v.id FROM unnest($1::bigint[], $2::bigint[]) "
            "AS v(id, participant) WHERE participants.id = v.participant",
            std::move(params)};
  }
  // Writes the trials opened so far, before a statement that may read them.
  [[nodiscard]] bool WriteNewTrials() {
    if (newTrials_.empty()) return true;
    const auto [sql, params] = NewTrialsStatement();
    newTrials_.clear();
    return db_.Run(sql, params).ok();
  }

  // The trials of answers written ahead open again, and their participants as they were.
  static std::pair<std::string, Params> UndoStatement(std::span<const KeptAnswer> answers) {
    ArrayText trials, targets, participants, runs, done;
    for (const KeptAnswer& answer : answers) {
      trials.Add(std::to_string(answer.open.trial));
      targets.Add(std::to_string(answer.open.deal.target));
      participants.Add(std::to_string(answer.open.participant));
      runs.Add(std::to_string(answer.open.run));
      done.Add(std::to_string(answer.open.index - 1));
    }
    Params params;
    for (ArrayText* column : {&trials, &targets, &participants, &runs, &done}) {
      params.Text(column->Take());
    }
    return {"WITH t AS (UPDATE trials SET state = 'open', answer = NULL, elapsed_ms = NULL, "
            "answered_ms = NULL, hit = NULL, line = NULL, target = v.target "
            "FROM unnest($1::bigint[], $2::integer[]) AS v(id, target) WHERE trials.id = v.id) "
            "UPDATE participants SET run = v.run, done_in_run = v.done, open_trial = v.trial "
            "FROM unnest($3::bigint[], $4::integer[], $5::integer[], $1::bigint[]) "
            "AS v(id, run, done, trial) WHERE participants.id = v.id",
            std::move(params)};
  }

  // A participant, the study's end and the trial asked for, as kRowColumns give them.
  struct Row {
    std::optional<ParticipantState> participant;
    std::optional<TrialFound> trial;
    bool ended = false;
  };
  // The trial of that id with its entry, if answered, as a subquery t: looked up by its key
  // alone, since a plan that finds it among its participant's trials slows as they add up.
  static std::string TrialById(const std::string& id) {
    return "(SELECT t.*, e.idx AS entry FROM trials t LEFT JOIN entries e ON e.trial = t.id "
           "WHERE t.id = " + id + " OFFSET 0) t";
  }
  static constexpr const char* kRowColumns =
      "p.id, p.run, p.done_in_run, COALESCE(p.open_trial, 0), (SELECT ended FROM log_head), "
      "t.id, t.run, t.idx, t.places, t.target, t.nonce, t.commitment, t.created_ms, t.state, "
      "t.hit, t.line, t.entry";
  static Row RowOf(const Result& read, int row, int first) {
    Row got;
    got.participant = ParticipantState{
        read.Int(row, first), static_cast<std::uint32_t>(read.Int(row, first + 1)),
        static_cast<std::uint32_t>(read.Int(row, first + 2)), read.Int(row, first + 3) != 0,
        read.Int(row, first + 3)};
    got.ended = read.Bool(row, first + 4);
    if (read.IsNull(row, first + 5)) return got;
    TrialFound& trial = got.trial.emplace();
    trial.open.trial = read.Int(row, first + 5);
    trial.open.participant = got.participant->id;
    trial.open.run = static_cast<std::uint32_t>(read.Int(row, first + 6));
    trial.open.index = static_cast<std::uint32_t>(read.Int(row, first + 7));
    const std::string places = read.Text(row, first + 8);
    for (std::size_t i = 0; i < trial.open.deal.places.size() && i < places.size(); ++i) {
      trial.open.deal.places[i] = places[i];
    }
    trial.open.deal.target = static_cast<int>(read.Int(row, first + 9));
    trial.open.deal.nonceHex = read.Text(row, first + 10);
    trial.open.deal.commitmentHex = read.Text(row, first + 11);
    trial.open.deal.createdMs = read.Int(row, first + 12);
    const std::string state = read.Text(row, first + 13);
    trial.state = state == "open" ? TrialState::Open
                  : state == "quit" ? TrialState::Quit
                                    : TrialState::Answered;
    if (trial.state == TrialState::Answered) {
      trial.hit = read.Bool(row, first + 14);
      trial.line = read.Text(row, first + 15);
      trial.entry = static_cast<std::uint64_t>(read.Int(row, first + 16));
    }
    return got;
  }

  Connection& db_;
  std::map<std::pair<std::string, std::int64_t>, Row> ahead_;
  std::optional<Result> edge_;
  std::vector<std::pair<std::string, Params>> writes_;
  std::span<const KeptAnswer> writtenAhead_;
  std::vector<LogHash> leaves_;           // of writtenAhead_
  std::vector<std::string> entriesHex_;  // of writtenAhead_
  std::vector<std::int64_t> trialIds_;   // drawn and not yet given, the next last
  // A trial a deal opened, written with the next statement that reads or with the COMMIT.
  struct NewTrialRow {
    std::int64_t id = 0;
    std::int64_t participant = 0;
    std::uint32_t run = 0;
    std::uint32_t index = 0;
    TrialDeal deal;
  };
  std::vector<NewTrialRow> newTrials_;
};

// A request and its result, which the steps fill inside the transaction.
template <typename Request, typename Result, auto Step>
class StepJob final : public Job {
 public:
  StepJob(Request request, std::function<void(Result)> done)
      : request_(std::move(request)), done_(std::move(done)) {}
  [[nodiscard]] std::optional<std::pair<std::string, std::int64_t>> LooksUp() const override {
    if constexpr (std::is_same_v<Request, NewTrial>) return std::pair{request_.tokenHash, 0};
    return std::nullopt;
  }
  [[nodiscard]] bool OpensTrial() const override { return std::is_same_v<Request, NewTrial>; }
  bool Run(Connection&, TransactionSteps& steps) override {
    return (steps.*Step)(request_, result_);
  }
  void Finish(Outcome outcome) override { done_(Settled(result_, outcome)); }

 private:
  Request request_;
  std::function<void(Result)> done_;
  Result result_;
};

class AnswerJob final : public Job {
 public:
  AnswerJob(NewAnswer request, Scorer scorer, std::function<void(AnswerStored)> done)
      : request_(std::move(request)), scorer_(std::move(scorer)), done_(std::move(done)) {}
  [[nodiscard]] Lane LaneOf() const override { return Lane::Entries; }
  [[nodiscard]] std::optional<std::pair<std::string, std::int64_t>> LooksUp() const override {
    return std::pair{request_.tokenHash, request_.trial};
  }
  bool Run(Connection&, TransactionSteps& steps) override {
    return steps.Answer(request_, scorer_, result_);
  }
  void Finish(Outcome outcome) override { done_(Settled(result_, outcome)); }

 private:
  NewAnswer request_;
  Scorer scorer_;
  std::function<void(AnswerStored)> done_;
  AnswerStored result_;
};

// A signed checkpoint, kept with the next commit; a size kept before (by any server) keeps its
// first note.
class KeepCheckpointJob final : public Job {
 public:
  KeepCheckpointJob(std::uint64_t size, std::string note) : size_(size), note_(std::move(note)) {}
  [[nodiscard]] Lane LaneOf() const override { return Lane::Entries; }
  bool Run(Connection& connection, TransactionSteps&) override {
    return connection
        .Run("INSERT INTO checkpoints(size, note) VALUES ($1, $2) ON CONFLICT (size) DO NOTHING",
             Params().Int(static_cast<std::int64_t>(size_)).Text(note_))
        .ok();
  }
  void Finish(Outcome) override {}

 private:
  std::uint64_t size_;
  std::string note_;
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
    const Result ended = db.RunScript("SELECT ended FROM log_head");
    ended_ = ended.Rows() == 1 && ended.Bool(0, 0);
    finisherThread_ = std::thread([this] { FinishLoop(); });
    for (std::size_t at = 0; at < writers_.size(); ++at) {
      const Lane lane = at == 0 ? Lane::Entries : Lane::Others;
      writerThreads_.emplace_back([this, lane, &writer = *writers_[at]] { WriteLoop(writer, lane); });
    }
    return true;
  }

  void AddParticipant(NewParticipant request,
                      std::function<void(ParticipantAdded)> done) override {
    Enqueue(std::make_unique<StepJob<NewParticipant, ParticipantAdded,
                                     &TransactionSteps::AddParticipant>>(std::move(request),
                                                                         std::move(done)));
  }
  void OpenNewTrial(NewTrial request, std::function<void(TrialOpened)> done) override {
    Enqueue(std::make_unique<StepJob<NewTrial, TrialOpened, &TransactionSteps::OpenTrial>>(
        std::move(request), std::move(done)));
  }
  void Answer(NewAnswer request, Scorer scorer,
              std::function<void(AnswerStored)> done) override {
    Enqueue(std::make_unique<AnswerJob>(std::move(request), std::move(scorer), std::move(done)));
  }

  void UseEndRule(EndRule rule) override { endRule_ = std::move(rule); }

  bool Ended() override { return ended_; }

  std::string HitsInLogOrder() override {
    const Result read = reader_->Read(kHitsInLogOrder);
    // As the other reads: nothing when the database cannot be reached.
    return read.Rows() == 1 ? read.Text(0, 0) : std::string();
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
        "SELECT t.participant, t.line FROM entries e JOIN trials t ON t.id = e.trial "
        "ORDER BY t.participant, e.idx");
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
    wakeEntries_.notify_all();
    wakeOthers_.notify_all();
    for (std::thread& writer : writerThreads_) writer.join();
    writerThreads_.clear();
    {
      std::lock_guard lock(finishMutex_);
      finishClosed_ = true;
    }
    wakeFinisher_.notify_all();
    if (finisherThread_.joinable()) finisherThread_.join();
  }

 private:
  void Enqueue(std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(queueMutex_);
      if (!closed_) {
        const Lane lane = job->LaneOf();
        QueueOf(lane).push_back(std::move(job));
        job = nullptr;
        // The lane of entries has one writer; the other lane's any of its writers.
        if (lane == Lane::Entries) {
          wakeEntries_.notify_one();
        } else {
          wakeOthers_.notify_one();
        }
      }
    }
    if (job != nullptr) job->Finish(Outcome::Failed);
  }

  std::deque<std::unique_ptr<Job>>& QueueOf(Lane lane) {
    return lane == Lane::Entries ? entriesQueue_ : othersQueue_;
  }


  // A transaction's jobs once it has ended, answered after it.
  struct Finished {
    std::vector<std::unique_ptr<Job>> jobs;
    Outcome outcome = Outcome::Failed;
    std::vector<std::uint64_t> entries;  // stored by it, for the listeners
    std::vector<TrialStoredListener> listeners;
  };

  void WriteLoop(Connection& db, Lane lane) {
    std::vector<std::unique_ptr<Job>> jobs;
    PostgresQueries queries(db);
    std::deque<std::unique_ptr<Job>>& queue = QueueOf(lane);
    std::condition_variable& wake = lane == Lane::Entries ? wakeEntries_ : wakeOthers_;
    for (;;) {
      std::vector<TrialStoredListener> listeners;
      {
        std::unique_lock lock(queueMutex_);
        wake.wait(lock, [this, &queue] { return closed_ || !queue.empty(); });
        if (queue.empty()) return;
        // The other lane's writers share what waits, so that they work side by side.
        const std::size_t most =
            lane == Lane::Entries
                ? kMostPerCommit
                : std::min(kMostPerCommit, (queue.size() + kWriters - 2) / (kWriters - 1));
        while (!queue.empty() && jobs.size() < most) {
          jobs.push_back(std::move(queue.front()));
          queue.pop_front();
        }
        listeners = listeners_;
      }
      std::optional<TransactionSteps> steps;
      Finished finished;
      finished.outcome = RunJobs(db, queries, jobs, steps);
      if (finished.outcome == Outcome::Committed) {
        if (steps->Ended()) ended_ = true;
        finished.entries = steps->StoredEntries();
      }
      finished.jobs = std::move(jobs);
      finished.listeners = std::move(listeners);
      jobs.clear();
      if (lane == Lane::Others) {
        // Several writers share that lane: each answers its own.
        Deliver(finished);
        continue;
      }
      {
        std::lock_guard lock(finishMutex_);
        finishQueue_.push_back(std::move(finished));
      }
      wakeFinisher_.notify_one();
    }
  }

  // Answers the ended transactions of the answers' writer in their order, so that the writer
  // goes on to its next transaction while the answers of its last are made.
  void FinishLoop() {
    for (;;) {
      std::deque<Finished> ready;
      {
        std::unique_lock lock(finishMutex_);
        wakeFinisher_.wait(lock, [this] { return finishClosed_ || !finishQueue_.empty(); });
        if (finishQueue_.empty()) return;
        ready.swap(finishQueue_);
      }
      for (const Finished& finished : ready) Deliver(finished);
    }
  }

  static void Deliver(const Finished& finished) {
    for (const auto& job : finished.jobs) job->Finish(finished.outcome);
    for (const std::uint64_t entry : finished.entries) {
      for (const auto& listener : finished.listeners) listener(entry);
    }
  }

  // Runs the jobs as one transaction, again after a deadlock or a connection lost before the
  // COMMIT; `steps` holds the last try's.
  Outcome RunJobs(Connection& db, PostgresQueries& queries, std::vector<std::unique_ptr<Job>>& jobs,
                  std::optional<TransactionSteps>& steps) {
    for (int attempt = 1;; ++attempt) {
      if (db.Lost() && !db.Reconnect()) return Outcome::Unreachable;
      steps.emplace(queries, endRule_);
      const Outcome outcome = TryJobs(db, queries, jobs, *steps);
      if (outcome != Outcome::Retry) return outcome;
      if (attempt == kMostTries) return RolledBack(db);
    }
  }

  Outcome TryJobs(Connection& db, PostgresQueries& queries,
                  std::vector<std::unique_ptr<Job>>& jobs, TransactionSteps& steps) {
    db.ForgetRefusal();
    queries.ForgetReadAhead();
    std::vector<PostgresQueries::Lookup> lookups;
    std::size_t opening = 0;
    for (const auto& job : jobs) {
      if (auto lookup = job->LooksUp()) lookups.push_back({std::move(lookup->first), lookup->second});
      if (job->OpensTrial()) ++opening;
    }
    bool whole = false;
    if (lookups.empty()) {
      whole = db.RunScript("BEGIN").ok();
    } else {
      std::vector<std::pair<std::string, Params>> begin{{"BEGIN", {}},
                                                        queries.ReadAheadStatement(lookups)};
      if (opening > 0) begin.push_back(PostgresQueries::TrialIdsStatement(opening));
      const std::vector<Result> begun = db.RunTogether(begin);
      whole = begun.size() == begin.size() && begun[0].ok() && queries.TakeReadAhead(begun[1]) &&
              (opening == 0 || queries.TakeTrialIds(begun[2]));
    }
    for (const auto& job : jobs) {
      if (!whole) break;
      whole = job->Run(db, steps);
    }
    whole = whole && steps.Append();
    std::vector<std::pair<std::string, Params>> writes = queries.TakeWrites();
    if (!whole) {
      const bool lost = db.Lost();
      // A deadlock between servers, each holding participants the other wants, is chosen by the
      // database to lose; its transaction can simply run again.
      const bool deadlocked = db.FirstRefusal().starts_with("40");
      (void)db.RunScript("ROLLBACK");
      return lost || deadlocked ? Outcome::Retry : RolledBack(db);
    }
    if (writes.empty()) {
      const Result commit = db.RunScript("COMMIT");
      if (commit.ok()) return Outcome::Committed;
      return db.Lost() ? Outcome::Uncertain : RolledBack(db);
    }
    // The writes and the COMMIT in one round trip: an answers' transaction holds the head for
    // the round trip that took it, this one and the sync.
    writes.push_back({"COMMIT", {}});
    const std::vector<Result> done = db.RunTogether(writes);
    const auto refused = std::find_if(done.begin(), done.end(),
                                      [](const Result& result) { return !result.ok(); });
    if (done.size() == writes.size() && refused == done.end()) return Outcome::Committed;
    if (db.Lost()) {
      // The database refused a statement before the COMMIT, and so skipped it: nothing kept.
      // Else the COMMIT was sent and may have run: a lost connection is no refusal.
      const bool refusedThere = refused != done.end() && !refused->SqlState().empty();
      return refusedThere ? Outcome::Retry : Outcome::Uncertain;
    }
    (void)db.RunScript("ROLLBACK");
    return RolledBack(db);
  }

  std::vector<std::unique_ptr<Connection>> writers_;
  std::unique_ptr<Reader> reader_;
  std::mutex queueMutex_;
  std::condition_variable wakeEntries_;
  std::condition_variable wakeOthers_;
  std::deque<std::unique_ptr<Job>> entriesQueue_;
  std::deque<std::unique_ptr<Job>> othersQueue_;
  std::vector<TrialStoredListener> listeners_;
  bool closed_ = false;
  std::vector<std::thread> writerThreads_;
  std::mutex finishMutex_;
  std::condition_variable wakeFinisher_;
  std::deque<Finished> finishQueue_;
  bool finishClosed_ = false;
  std::thread finisherThread_;
  std::atomic<bool> ended_{false};
  EndRule endRule_;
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
