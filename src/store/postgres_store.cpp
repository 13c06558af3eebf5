// The PostgreSQL store: one writer connection a server that runs every request waiting as one
// transaction, the log's head row locked last so that servers take turns only over the entries.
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
    // The study's end, kept with the head that every answer's transaction locks.
    {2, "ALTER TABLE log_head ADD COLUMN ended BOOLEAN NOT NULL DEFAULT FALSE;"},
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

// How one try of a transaction ended.
enum class Outcome {
  Committed,
  Retry,      // rolled back by a deadlock, or the connection was lost before COMMIT
  Failed,     // rolled back
  Uncertain,  // the connection was lost during COMMIT: perhaps kept, never acknowledged as kept
};

// A request waiting for a writer: decided inside the transaction (perhaps more than once, when
// the transaction is tried again), answered after it.
class Job {
 public:
  virtual ~Job() = default;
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
  none.status = outcome == Outcome::Uncertain ? StoreStatus::Unknown : StoreStatus::Failed;
  return none;
}

ParticipantState ParticipantOf(const Result& row, int first) {
  return {row.Int(0, first), static_cast<std::uint32_t>(row.Int(0, first + 1)),
          static_cast<std::uint32_t>(row.Int(0, first + 2)), row.Bool(0, first + 3)};
}

// The placeholders of a statement's rows, numbered on: "($1::bigint, $2::bytea), ...".
class Placeholders {
 public:
  std::string Row(std::initializer_list<const char*> casts) {
    std::string text = "(";
    for (const char* cast : casts) {
      text += (text.size() > 1 ? ", $" : "$") + std::to_string(++next_) + cast;
    }
    return text + ")";
  }
  std::string One(const char* cast) { return "$" + std::to_string(++next_) + cast; }

 private:
  int next_ = 0;
};

// The store's queries on one writer connection, inside its transaction. The log's head is a row
// locked last, so that servers take turns only over the entries.
class PostgresQueries final : public StoreQueries {
 public:
  explicit PostgresQueries(Connection& db) : db_(db) {}

  bool ReadEnded(bool& ended) override {
    const Result read = db_.Run("SELECT ended FROM log_head");
    if (read.Rows() != 1) return false;
    ended = read.Bool(0, 0);
    return true;
  }

  bool AddParticipant(const NewParticipant& request, std::int64_t& participant) override {
    const Result added = db_.Run(
        "INSERT INTO participants(token_hash, created_ms, run, done_in_run) "
        "VALUES ($1, $2, 1, 0) RETURNING id",
        Params().Text(request.tokenHash).Int(request.createdMs));
    if (added.Rows() != 1) return false;
    participant = added.Int(0, 0);
    return true;
  }

  bool FindParticipant(const std::string& tokenHash, std::optional<ParticipantState>& found,
                       bool& ended) override {
    const Result find = db_.Run(
        "SELECT p.id, p.run, p.done_in_run, p.open_trial IS NOT NULL, "
        "(SELECT ended FROM log_head) FROM participants p WHERE p.token_hash = $1 FOR UPDATE OF p",
        Params().Text(tokenHash));
    if (!find.ok()) return false;
    if (find.Rows() == 1) {
      found = ParticipantOf(find, 0);
      ended = find.Bool(0, 4);
    }
    return true;
  }

  bool FindTrialOf(const std::string& tokenHash, std::int64_t trial,
                   std::optional<ParticipantState>& participant, std::optional<TrialFound>& found,
                   bool& ended) override {
    const Result find = db_.Run(
        "SELECT p.id, p.run, p.done_in_run, p.open_trial IS NOT NULL, "
        "(SELECT ended FROM log_head), t.id, t.run, t.idx, t.places, t.target, t.nonce, "
        "t.commitment, t.created_ms, t.state, t.hit, t.line, t.entry "
        "FROM participants p LEFT JOIN trials t ON t.id = $2 AND t.participant = p.id "
        "WHERE p.token_hash = $1 FOR UPDATE OF p",
        Params().Text(tokenHash).Int(trial));
    if (!find.ok()) return false;
    if (find.Rows() != 1) return true;
    participant = ParticipantOf(find, 0);
    ended = find.Bool(0, 4);
    if (find.IsNull(0, 5)) return true;
    TrialFound& row = found.emplace();
    row.open.trial = trial;
    row.open.participant = participant->id;
    row.open.run = static_cast<std::uint32_t>(find.Int(0, 6));
    row.open.index = static_cast<std::uint32_t>(find.Int(0, 7));
    const std::string places = find.Text(0, 8);
    for (std::size_t i = 0; i < row.open.deal.places.size() && i < places.size(); ++i) {
      row.open.deal.places[i] = places[i];
    }
    row.open.deal.target = static_cast<int>(find.Int(0, 9));
    row.open.deal.nonceHex = find.Text(0, 10);
    row.open.deal.commitmentHex = find.Text(0, 11);
    row.open.deal.createdMs = find.Int(0, 12);
    const std::string state = find.Text(0, 13);
    row.state = state == "open" ? TrialState::Open
                : state == "quit" ? TrialState::Quit
                                  : TrialState::Answered;
    if (row.state == TrialState::Answered) {
      row.hit = find.Bool(0, 14);
      row.line = find.Text(0, 15);
      row.entry = static_cast<std::uint64_t>(find.Int(0, 16));
    }
    return true;
  }

  bool AddTrial(std::int64_t participant, std::uint32_t run, std::uint32_t index,
                const TrialDeal& deal, std::int64_t& trial) override {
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
    return db_
        .Run("WITH t AS (UPDATE trials SET state = 'quit', answer = 'Q' WHERE id = $1) "
             "UPDATE participants SET run = run + 1, done_in_run = 0, open_trial = NULL "
             "WHERE id = $2",
             Params().Int(open.trial).Int(open.participant))
        .ok();
  }

  bool TakeHead(LogHead& head) override {
    const Result read = db_.Run("SELECT size, ended FROM log_head FOR UPDATE");
    if (read.Rows() != 1) return false;
    head = {static_cast<std::uint64_t>(read.Int(0, 0)), read.Bool(0, 1)};
    return true;
  }

  bool CommittedHits(std::string& hits) override {
    const Result read = db_.Run(
        "SELECT COALESCE(string_agg(CASE WHEN hit THEN '1' ELSE '0' END, '' ORDER BY entry), '') "
        "FROM trials WHERE state = 'answered'");
    if (read.Rows() != 1) return false;
    hits = read.Text(0, 0);
    return true;
  }

  // The tree's right edge, then every write in one statement: the entries, their tree nodes, the
  // trials, the participants' progress and the new head. The edge is read by a statement of its
  // own after the head's lock: one that waited for the lock sees the head another server just
  // committed, but only a later statement sees that server's nodes.
  bool WriteAnswers(std::span<const KeptAnswer> answers, const LogHead& newHead) override {
    const std::uint64_t committed = newHead.size - answers.size();
    const Result edge = db_.Run(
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
      nodes.Know({static_cast<unsigned>(edge.Int(row, 0)),
                  static_cast<std::uint64_t>(edge.Int(row, 1))},
                 hash);
    }
    MerkleTree tree(nodes);
    Params params;
    Placeholders place;
    std::string entries = "WITH e AS (INSERT INTO entries(idx, bytes) VALUES ";
    try {
      for (std::size_t at = 0; at < answers.size(); ++at) {
        const KeptAnswer& answer = answers[at];
        if (tree.Append(answer.scored.entry) != answer.entry) return false;
        entries += (at == 0 ? "" : ", ") + place.Row({"::bigint", "::bytea"});
        params.Int(static_cast<std::int64_t>(answer.entry)).Bytes(answer.scored.entry);
      }
    } catch (const std::exception&) {
      return false;
    }
    std::string kept = "), n AS (INSERT INTO tree_nodes(level, idx, hash) VALUES ";
    const std::vector<KeptNode>& made = nodes.Made();
    for (std::size_t at = 0; at < made.size(); ++at) {
      kept += (at == 0 ? "" : ", ") + place.Row({"::integer", "::bigint", "::bytea"});
      params.Int(made[at].node.level)
          .Int(static_cast<std::int64_t>(made[at].node.index))
          .Bytes(ToBytes(made[at].hash));
    }
    std::string trials =
        "), t AS (UPDATE trials SET state = 'answered', answer = v.answer, "
        "elapsed_ms = v.elapsed, answered_ms = v.answered, hit = v.hit, target = v.target, "
        "line = v.line, entry = v.entry FROM (VALUES ";
    std::string participants =
        ", p AS (UPDATE participants SET run = run + v.ends, "
        "done_in_run = CASE WHEN v.ends = 1 THEN 0 ELSE done_in_run + 1 END, open_trial = NULL "
        "FROM (VALUES ";
    for (std::size_t at = 0; at < answers.size(); ++at) {
      const KeptAnswer& answer = answers[at];
      trials += (at == 0 ? "" : ", ") +
                place.Row({"::bigint", "::text", "::bigint", "::bigint", "::boolean", "::integer",
                           "::text", "::bigint"});
      params.Int(answer.open.trial)
          .Text(std::string(1, answer.given.answer))
          .Int(answer.given.elapsedMs)
          .Int(answer.given.answeredMs)
          .Text(answer.scored.hit ? "true" : "false")
          .Int(answer.scored.target)
          .Text(answer.scored.line)
          .Int(static_cast<std::int64_t>(answer.entry));
    }
    for (std::size_t at = 0; at < answers.size(); ++at) {
      participants += (at == 0 ? "" : ", ") + place.Row({"::bigint", "::integer"});
      params.Int(answers[at].open.participant).Int(answers[at].endsRun ? 1 : 0);
    }
    const std::string size = place.One("::bigint");
    params.Int(static_cast<std::int64_t>(newHead.size));
    const std::string ended = place.One("::boolean");
    params.Text(newHead.ended ? "true" : "false");
    return db_
        .RunOnce(entries + kept + trials +
                     ") AS v(id, answer, elapsed, answered, hit, target, line, entry) "
                     "WHERE trials.id = v.id) " +
                     participants +
                     ") AS v(id, ends) WHERE participants.id = v.id) "
                     "UPDATE log_head SET size = " +
                     size + ", ended = " + ended,
                 params)
        .ok();
  }

 private:
  Connection& db_;
};

// A request and its result, which the steps fill inside the transaction.
template <typename Request, typename Result, auto Step>
class StepJob final : public Job {
 public:
  StepJob(Request request, std::function<void(Result)> done)
      : request_(std::move(request)), done_(std::move(done)) {}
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
    for (const auto& writer : writers_) {
      writerThreads_.emplace_back([this, &writer] { WriteLoop(*writer); });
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
    const Result read = reader_->Read(
        "SELECT COALESCE(string_agg(CASE WHEN hit THEN '1' ELSE '0' END, '' ORDER BY entry), '') "
        "FROM trials WHERE state = 'answered'");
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
      job->Finish(Outcome::Failed);
      return;
    }
    wake_.notify_one();
  }


  void WriteLoop(Connection& db) {
    std::vector<std::unique_ptr<Job>> jobs;
    PostgresQueries queries(db);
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
      std::optional<TransactionSteps> steps;
      const Outcome outcome = RunJobs(db, queries, jobs, steps);
      if (outcome == Outcome::Committed && steps->Ended()) ended_ = true;
      for (const auto& job : jobs) job->Finish(outcome);
      if (outcome == Outcome::Committed) {
        for (const std::uint64_t entry : steps->StoredEntries()) {
          for (const auto& listener : listeners) listener(entry);
        }
      }
      jobs.clear();
    }
  }

  // Runs the jobs as one transaction, again after a deadlock or a connection lost before the
  // COMMIT; `steps` holds the last try's.
  Outcome RunJobs(Connection& db, PostgresQueries& queries, std::vector<std::unique_ptr<Job>>& jobs,
                  std::optional<TransactionSteps>& steps) {
    for (int attempt = 1;; ++attempt) {
      if (db.Lost() && !db.Reconnect()) return Outcome::Failed;
      steps.emplace(queries, endRule_);
      const Outcome outcome = TryJobs(db, jobs, *steps);
      if (outcome != Outcome::Retry) return outcome;
      if (attempt == kMostTries) return Outcome::Failed;
    }
  }

  Outcome TryJobs(Connection& db, std::vector<std::unique_ptr<Job>>& jobs,
                  TransactionSteps& steps) {
    db.ForgetRefusal();
    const Result begin = db.RunScript("BEGIN");
    bool whole = begin.ok();
    for (const auto& job : jobs) {
      if (!whole) break;
      whole = job->Run(db, steps);
    }
    whole = whole && steps.Append();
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

  std::vector<std::unique_ptr<Connection>> writers_;
  std::unique_ptr<Reader> reader_;
  std::mutex queueMutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::vector<TrialStoredListener> listeners_;
  bool closed_ = false;
  std::vector<std::thread> writerThreads_;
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
