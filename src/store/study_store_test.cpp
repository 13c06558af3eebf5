// The study's stores held to one table of cases, each run on SQLite and on PostgreSQL (a
// private cluster that CTest starts, its URI in the file MORVANE_TEST_POSTGRES_FILE names).
#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <array>
#include <memory>
#include <ostream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "store/postgres_store.h"
#include "store/sqlite_store.h"
#include "study/merkle_tree.h"
#include "study/plan.h"
#include "study/stopping.h"
#include "study/study_store.h"

namespace morvane::store {
namespace {

using namespace study;
namespace fs = std::filesystem;
namespace asio = boost::asio;

enum class StoreKind { Sqlite, Postgres };

const char* KindName(StoreKind kind) { return kind == StoreKind::Sqlite ? "SQLite" : "PostgreSQL"; }
std::string CaseName(const ::testing::TestParamInfo<StoreKind>& info) { return KindName(info.param); }
void PrintTo(StoreKind kind, std::ostream* out) { *out << KindName(kind); }

// The head of RFC 9162's tree over `entries`, by its recursive definition.
LogHash HeadByDefinition(const std::vector<std::string>& entries, std::size_t begin,
                         std::size_t end) {
  if (end - begin == 1) return LeafHash(entries[begin]);
  std::size_t split = 1;
  while (split * 2 < end - begin) split *= 2;
  return NodeHash(HeadByDefinition(entries, begin, begin + split),
                  HeadByDefinition(entries, begin + split, end));
}

// The cluster's URI from the CTest fixture; empty when none was started.
std::string ClusterUri() {
  if (const char* uri = std::getenv("MORVANE_TEST_POSTGRES")) return uri;
  const char* file = std::getenv("MORVANE_TEST_POSTGRES_FILE");
  if (file == nullptr) return {};
  std::ifstream in(file);
  std::string uri;
  std::getline(in, uri);
  return uri;
}

bool PostgresInstalled() {
  for (const char* version : {"17", "16", "15", "14", "13"}) {
    if (fs::exists(fs::path("/usr/lib/postgresql") / version / "bin" / "initdb")) return true;
  }
  return false;
}

// Runs one statement on the cluster's maintenance database; false when it failed.
bool Maintain(const std::string& uri, const std::string& sql) {
  PGconn* connection = PQconnectdb(uri.c_str());
  bool done = false;
  if (PQstatus(connection) == CONNECTION_OK) {
    PGresult* result = PQexec(connection, sql.c_str());
    done = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
  }
  PQfinish(connection);
  return done;
}

// The URI of database `name` on the cluster of `uri` (a postgresql://…/postgres URI).
std::string DatabaseUri(const std::string& uri, const std::string& name) {
  return uri.substr(0, uri.rfind('/') + 1) + name;
}

constexpr std::uint32_t kTrialsPerRun = 3;
constexpr std::uint32_t kRuns = 2;

// A scorer apart from the server's: the line and the entry name the trial, so that every entry
// differs and a line shows whose it is.
ScoredTrial ScoreForTest(const OpenTrial& open, const AnswerGiven& given) {
  ScoredTrial scored;
  scored.target = open.deal.target == 0 ? 4 : open.deal.target;
  scored.hit = given.answer - '0' == scored.target;
  scored.line = std::string(43, ' ');
  const std::string id = std::to_string(open.participant) + "/" + std::to_string(open.run) +
                         "/" + std::to_string(open.index);
  scored.line.replace(0, id.size(), id);
  scored.entry = R"({"trial":")" + id + R"(","answer":")" + std::string(1, given.answer) + "\"}";
  return scored;
}

class StudyStoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("morvane-store-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(folder_);
    if (GetParam() == StoreKind::Postgres) {
      cluster_ = ClusterUri();
      if (cluster_.empty()) {
        if (!PostgresInstalled()) {
          GTEST_SKIP() << "PostgreSQL's server programs are not installed "
                          "(scripts/setup.sh test installs them): the PostgreSQL cases skip";
        }
        FAIL() << "PostgreSQL is installed but no cluster was started: run the tests through "
                  "ctest, or set MORVANE_TEST_POSTGRES to a postgresql:// URI";
      }
      database_ = NewDatabase();
      ASSERT_FALSE(database_.empty()) << cluster_;
    }
    store_ = Open();
    ASSERT_NE(store_, nullptr) << fault_;
    ASSERT_TRUE(store_->Begin(plan_, fault_)) << fault_;
  }

  void TearDown() override {
    if (store_ != nullptr) store_->Close();
    store_.reset();
    second_.reset();
    for (const std::string& database : databases_) {
      EXPECT_TRUE(Maintain(cluster_, "DROP DATABASE " + database + " WITH (FORCE)"));
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // A database of its own on the cluster, dropped at the end; empty when it cannot be made.
  std::string NewDatabase() {
    const std::string name =
        "morvane_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++);
    if (!Maintain(cluster_, "CREATE DATABASE " + name)) return {};
    databases_.push_back(name);
    return name;
  }

  // A store over the same study: the same file, or the same database.
  std::unique_ptr<StudyStore> Open() { return OpenStudy("study.sqlite", database_); }
  // A store over the study in `file` of the folder, or in `database`.
  std::unique_ptr<StudyStore> OpenStudy(const std::string& file, const std::string& database) {
    return GetParam() == StoreKind::Sqlite
               ? OpenSqliteStore((folder_ / file).string(), fault_)
               : OpenPostgresStore(DatabaseUri(cluster_, database), fault_);
  }

  static ParticipantAdded Join(StudyStore& store) {
    std::promise<ParticipantAdded> added;
    store.AddParticipant({"token-" + std::to_string(tokens_++), 1000},
                         [&](ParticipantAdded result) { added.set_value(result); });
    return added.get_future().get();
  }
  static TrialOpened Deal(StudyStore& store, const std::string& token,
                          PlaceDigits places = {'1', '2', '3', '4', '5'}) {
    NewTrial request;
    request.tokenHash = token;
    request.deal.places = places;
    request.deal.target = 2;
    request.deal.nonceHex = "00ff";
    request.deal.commitmentHex = "abcd";
    request.deal.createdMs = 2000;
    request.runsPerParticipant = kRuns;
    request.trialsPerRun = kTrialsPerRun;
    std::promise<TrialOpened> opened;
    store.OpenNewTrial(request, [&](TrialOpened result) { opened.set_value(result); });
    return opened.get_future().get();
  }
  static AnswerStored Answer(StudyStore& store, const std::string& token, std::int64_t trial,
                             char answer) {
    NewAnswer request;
    request.tokenHash = token;
    request.trial = trial;
    request.given = {answer, 1500, 3000};
    request.trialsPerRun = kTrialsPerRun;
    std::promise<AnswerStored> stored;
    store.Answer(request, ScoreForTest, [&](AnswerStored result) { stored.set_value(result); });
    return stored.get_future().get();
  }
  static std::string TokenOf(std::int64_t number) { return "token-" + std::to_string(number); }

  // The last token handed out by Join.
  static std::string LastToken() { return TokenOf(tokens_ - 1); }

  std::string plan_ = "{\"study\": \"Store cases \xc3\xa9\",\n \"test_type\": \"C\"}\n";
  fs::path folder_;
  std::string cluster_;
  std::string database_;
  std::vector<std::string> databases_;
  std::string fault_;
  std::unique_ptr<StudyStore> store_;
  std::unique_ptr<StudyStore> second_;
  static inline int counter_ = 0;
  static inline std::atomic<std::int64_t> tokens_ = 0;
};

TEST_P(StudyStoreTest, KeepsThePlanAsEntryZeroAndRefusesAnother) {
  EXPECT_EQ(store_->EntryCount(), 1u);
  EXPECT_EQ(store_->Entries(0, 10), std::vector<std::string>{plan_});
  store_->Close();
  store_ = Open();
  ASSERT_NE(store_, nullptr) << fault_;
  EXPECT_TRUE(store_->Begin(plan_, fault_)) << fault_;
  store_->Close();
  store_ = Open();
  ASSERT_NE(store_, nullptr) << fault_;
  EXPECT_FALSE(store_->Begin(plan_ + " ", fault_));
  EXPECT_NE(fault_.find("another plan"), std::string::npos) << fault_;
}

// Each refusal changes nothing: the log keeps its size and the first result stands.
TEST_P(StudyStoreTest, RefusesMisuseAndKeepsTheFirstResult) {
  const ParticipantAdded first = Join(*store_);
  const std::string token = LastToken();
  const ParticipantAdded other = Join(*store_);
  const std::string otherToken = LastToken();
  ASSERT_EQ(first.status, StoreStatus::Done);
  ASSERT_EQ(other.status, StoreStatus::Done);
  EXPECT_NE(first.participant, other.participant);
  const TrialOpened trial = Deal(*store_, token);
  ASSERT_EQ(trial.status, StoreStatus::Done);
  EXPECT_EQ(trial.run, 1u);
  EXPECT_EQ(trial.index, 1u);

  struct Misuse {
    const char* what;
    std::function<StoreStatus()> request;
    StoreStatus expected;
  };
  const std::vector<Misuse> misuses = {
      {"a deal on an unknown token", [&] { return Deal(*store_, "nobody").status; },
       StoreStatus::Unauthorized},
      {"a deal while a trial is open", [&] { return Deal(*store_, token).status; },
       StoreStatus::Conflict},
      {"an answer on an unknown token",
       [&] { return Answer(*store_, "nobody", trial.trial, '1').status; },
       StoreStatus::Unauthorized},
      {"an answer to another participant's trial",
       [&] { return Answer(*store_, otherToken, trial.trial, '1').status; },
       StoreStatus::NotFound},
      {"an answer to no trial", [&] { return Answer(*store_, token, trial.trial + 1000, '1').status; },
       StoreStatus::NotFound},
  };
  for (const Misuse& misuse : misuses) {
    EXPECT_EQ(misuse.request(), misuse.expected) << misuse.what;
    EXPECT_EQ(store_->EntryCount(), 1u) << misuse.what;
  }
  // The refused deal names the trial still open, as it was dealt, whatever this one drew.
  const TrialOpened refused = Deal(*store_, token, {'5', '4', '3', '2', '1'});
  EXPECT_EQ(refused.status, StoreStatus::Conflict);
  EXPECT_EQ(refused.trial, trial.trial);
  EXPECT_EQ(refused.run, 1u);
  EXPECT_EQ(refused.index, 1u);
  ASSERT_TRUE(refused.stillOpen.has_value());
  EXPECT_EQ(refused.stillOpen->places, (PlaceDigits{'1', '2', '3', '4', '5'}));
  EXPECT_EQ(refused.stillOpen->commitmentHex, "abcd");
  EXPECT_EQ(refused.stillOpen->target, 2);

  const AnswerStored answered = Answer(*store_, token, trial.trial, '2');
  ASSERT_EQ(answered.status, StoreStatus::Done);
  EXPECT_EQ(answered.entry, 1u);
  EXPECT_TRUE(answered.scored.hit);
  const AnswerStored again = Answer(*store_, token, trial.trial, '5');
  EXPECT_EQ(again.status, StoreStatus::Conflict);
  EXPECT_EQ(again.entry, 1u);
  EXPECT_EQ(again.scored.line, answered.scored.line);
  EXPECT_TRUE(again.scored.hit);
  EXPECT_EQ(store_->EntryCount(), 2u);
  EXPECT_EQ(store_->Entries(1, 2), std::vector<std::string>{answered.scored.entry});
}

// A run ends after its trials or at Q, which stores nothing; no run is left after the last.
TEST_P(StudyStoreTest, CountsRunsAndTrials) {
  ASSERT_EQ(Join(*store_).status, StoreStatus::Done);
  const std::string token = LastToken();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> dealt;
  for (std::uint32_t i = 0; i < kTrialsPerRun; ++i) {
    const TrialOpened trial = Deal(*store_, token);
    ASSERT_EQ(trial.status, StoreStatus::Done);
    dealt.emplace_back(trial.run, trial.index);
    const AnswerStored stored = Answer(*store_, token, trial.trial, '1');
    ASSERT_EQ(stored.status, StoreStatus::Done);
    EXPECT_EQ(stored.runEnded, i + 1 == kTrialsPerRun);
  }
  const TrialOpened quitting = Deal(*store_, token);
  ASSERT_EQ(quitting.status, StoreStatus::Done);
  dealt.emplace_back(quitting.run, quitting.index);
  const AnswerStored quit = Answer(*store_, token, quitting.trial, 'Q');
  EXPECT_EQ(quit.status, StoreStatus::Done);
  EXPECT_TRUE(quit.quit);
  const TrialOpened noRunLeft = Deal(*store_, token);
  EXPECT_EQ(noRunLeft.status, StoreStatus::Conflict);
  EXPECT_FALSE(noRunLeft.stillOpen.has_value());
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{1, 1}, {1, 2}, {1, 3},
                                                                         {2, 1}};
  EXPECT_EQ(dealt, expected);
  EXPECT_EQ(store_->EntryCount(), 1u + kTrialsPerRun);
  const std::vector<StoredLine> lines = store_->LinesByParticipant();
  ASSERT_EQ(lines.size(), kTrialsPerRun);
  EXPECT_EQ(lines[2].line.substr(0, lines[2].line.find(' ')),
            std::to_string(lines[2].participant) + "/1/3");
}

// Answers from many threads at once, through one store or two over the same study (two
// servers): every entry is taken once, the log has no gap, and its tree is the tree of its entries.
enum class Writers { OneStore, TwoStores };

struct ConcurrentCase {
  const char* name;
  Writers writers;
};

TEST_P(StudyStoreTest, ConcurrentAnswersFormOneLogWithoutGaps) {
  for (const ConcurrentCase& each : {ConcurrentCase{"one store", Writers::OneStore},
                                     ConcurrentCase{"two stores", Writers::TwoStores}}) {
    SCOPED_TRACE(each.name);
    if (each.writers == Writers::TwoStores) {
      if (GetParam() == StoreKind::Sqlite) continue;  // the embedded store serves one server
      second_ = Open();
      ASSERT_NE(second_, nullptr) << fault_;
      ASSERT_TRUE(second_->Begin(plan_, fault_)) << fault_;
    }
    const std::uint64_t before = store_->EntryCount();
    constexpr int kParticipants = 24;
    std::vector<std::string> tokens;
    for (int i = 0; i < kParticipants; ++i) {
      ASSERT_EQ(Join(*store_).status, StoreStatus::Done);
      tokens.push_back(LastToken());
    }
    std::mutex mutex;
    std::vector<std::uint64_t> acknowledged;
    std::vector<std::thread> threads;
    for (int i = 0; i < kParticipants; ++i) {
      StudyStore& through = each.writers == Writers::TwoStores && i % 2 == 1 ? *second_ : *store_;
      threads.emplace_back([&, token = tokens[static_cast<std::size_t>(i)]] {
        for (std::uint32_t t = 0; t < kTrialsPerRun; ++t) {
          const TrialOpened trial = Deal(through, token);
          if (trial.status != StoreStatus::Done) return;
          const AnswerStored stored = Answer(through, token, trial.trial, '3');
          if (stored.status != StoreStatus::Done) return;
          std::lock_guard lock(mutex);
          acknowledged.push_back(stored.entry);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(acknowledged.size(), std::size_t{kParticipants} * kTrialsPerRun);
    const std::set<std::uint64_t> distinct(acknowledged.begin(), acknowledged.end());
    EXPECT_EQ(distinct.size(), acknowledged.size());
    EXPECT_EQ(*distinct.begin(), before);
    EXPECT_EQ(*distinct.rbegin(), before + acknowledged.size() - 1);

    const std::uint64_t size = store_->EntryCount();
    EXPECT_EQ(size, before + acknowledged.size());
    const std::vector<std::string> entries = store_->Entries(0, size);
    ASSERT_EQ(entries.size(), size);
    const std::set<std::string> distinctEntries(entries.begin(), entries.end());
    EXPECT_EQ(distinctEntries.size(), entries.size());
    for (StudyStore* store : {store_.get(), second_.get()}) {
      if (store == nullptr) continue;
      MerkleTree tree(store->LogNodes());
      EXPECT_EQ(tree.Size(), size);
      EXPECT_EQ(tree.Head(size), HeadByDefinition(entries, 0, entries.size()));
    }
  }
}

// Closed and opened again, the store goes on with the log where it stood.
TEST_P(StudyStoreTest, GoesOnWithTheLogAfterReopening) {
  ASSERT_EQ(Join(*store_).status, StoreStatus::Done);
  const std::string token = LastToken();
  const TrialOpened first = Deal(*store_, token);
  ASSERT_EQ(Answer(*store_, token, first.trial, '4').status, StoreStatus::Done);
  const TrialOpened open = Deal(*store_, token);
  ASSERT_EQ(open.status, StoreStatus::Done);
  const std::optional<LogHash> head = MerkleTree(store_->LogNodes()).Head(2);
  store_->Close();
  store_ = Open();
  ASSERT_NE(store_, nullptr) << fault_;
  ASSERT_TRUE(store_->Begin(plan_, fault_)) << fault_;
  EXPECT_EQ(MerkleTree(store_->LogNodes()).Head(2), head);
  // The trial dealt before is still open, and is answered as the next entry.
  const TrialOpened again = Deal(*store_, token);
  EXPECT_EQ(again.status, StoreStatus::Conflict);
  EXPECT_EQ(again.trial, open.trial);
  EXPECT_TRUE(again.stillOpen.has_value());
  const AnswerStored stored = Answer(*store_, token, open.trial, '4');
  ASSERT_EQ(stored.status, StoreStatus::Done);
  EXPECT_EQ(stored.entry, 2u);
  const std::vector<std::string> entries = store_->Entries(0, 3);
  EXPECT_EQ(MerkleTree(store_->LogNodes()).Head(3), HeadByDefinition(entries, 0, 3));
}

// A study kept by a server of the schema before, where each answered trial held its entry's
// index, keeps every trial's entry once brought up to date: its lines, its hits, a second
// answer's first result, and the log going on.
TEST_P(StudyStoreTest, KeepsTheTrialsEntriesOfTheSchemaBefore) {
  if (GetParam() == StoreKind::Sqlite) GTEST_SKIP() << "the embedded store has one schema";
  ASSERT_EQ(Join(*store_).status, StoreStatus::Done);
  const std::string token = LastToken();
  std::vector<std::int64_t> answered;
  for (const char answer : {'2', '5'}) {
    const TrialOpened opened = Deal(*store_, token);
    ASSERT_EQ(Answer(*store_, token, opened.trial, answer).status, StoreStatus::Done);
    answered.push_back(opened.trial);
  }
  const TrialOpened open = Deal(*store_, token);
  ASSERT_EQ(open.status, StoreStatus::Done);
  const std::vector<StoredLine> lines = store_->LinesByParticipant();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(store_->HitsInLogOrder(), "10");
  store_->Close();
  store_.reset();
  // The tables as that schema had them.
  ASSERT_TRUE(Maintain(DatabaseUri(cluster_, database_), R"sql(
ALTER TABLE trials ADD COLUMN entry BIGINT UNIQUE REFERENCES entries(idx);
UPDATE trials SET entry = e.idx FROM entries e WHERE e.trial = trials.id;
ALTER TABLE entries DROP COLUMN trial;
CREATE INDEX trials_answered ON trials(participant, entry) WHERE state = 'answered';
DELETE FROM morvane_schema WHERE version > 2;
)sql"));
  store_ = Open();
  ASSERT_NE(store_, nullptr) << fault_;
  ASSERT_TRUE(store_->Begin(plan_, fault_)) << fault_;
  const std::vector<StoredLine> after = store_->LinesByParticipant();
  ASSERT_EQ(after.size(), lines.size());
  for (std::size_t at = 0; at < lines.size(); ++at) EXPECT_EQ(after[at].line, lines[at].line);
  EXPECT_EQ(store_->HitsInLogOrder(), "10");
  const AnswerStored again = Answer(*store_, token, answered[1], '1');
  EXPECT_EQ(again.status, StoreStatus::Conflict);
  EXPECT_EQ(again.entry, 2u);
  const AnswerStored next = Answer(*store_, token, open.trial, '3');
  ASSERT_EQ(next.status, StoreStatus::Done);
  EXPECT_EQ(next.entry, 3u);
  EXPECT_EQ(store_->LinesByParticipant().size(), 3u);
  const std::vector<std::string> entries = store_->Entries(0, 4);
  EXPECT_EQ(MerkleTree(store_->LogNodes()).Head(4), HeadByDefinition(entries, 0, 4));
}

// A checkpoint is kept with a commit soon after; a size kept before keeps the note it has (the
// notes of one size and key are the same bytes, but a store must not keep two).
TEST_P(StudyStoreTest, KeepsOneCheckpointOfEachSize) {
  store_->KeepCheckpoint(1, "first note\n");
  store_->KeepCheckpoint(1, "second note\n");
  store_->KeepCheckpoint(3, "third note\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::pair<std::uint64_t, std::string>> kept;
  while ((kept = store_->Checkpoints()).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].first, 1u);
  EXPECT_TRUE(kept[0].second == "first note\n" || kept[0].second == "second note\n")
      << kept[0].second;
  EXPECT_EQ(kept[1], std::make_pair(std::uint64_t{3}, std::string("third note\n")));
}

// The plan's end rule as the server gives it, read by the store as it stores each trial. The
// stops are worked out by hand from BF10 = B(h + 1, n - h + 1) / (0.2^h 0.8^(n - h)), the uniform
// prior against chance: 4 hits of 4 give 0.2 / 0.0016 = 125, 8 of 8 give (1/9) / 2.56e-6 =
// 43,403; no hit of 4 gives 0.2 / 0.4096 = 0.488 (BF01 2.05). Uniform above chance, the same
// integral over [0.2, 1] over 0.8: 4 of 4 give 125 (1 - 0.2^5) / 0.8 = 156.2, none of 4 give
// 0.8^5 / 5 / 0.8 / 0.4096 = 0.2 (BF01 5). The small effect, beta(2098.8, 8109.2) with mean
// 0.2056, gives 4 of 4 E[p^4] / 0.0016 = 1.12.
Plan PlanFor(std::vector<std::uint64_t> looks, std::uint64_t maxTrials, double stopBf,
             std::vector<report::Prior> priors) {
  Plan plan;
  plan.runsPerParticipant = kRuns;
  plan.trialsPerRun = kTrialsPerRun;
  plan.looks = std::move(looks);
  plan.maxTrials = maxTrials;
  plan.stopBf = stopBf;
  plan.priors = std::move(priors);
  return plan;
}

constexpr report::Prior kUniform = report::Prior::Uniform;
constexpr report::Prior kAboveChance = report::Prior::UniformAboveChance;
constexpr report::Prior kSmallEffect = report::Prior::SmallEffect;

struct EndCase {
  const char* what;
  std::vector<std::uint64_t> looks;
  std::uint64_t maxTrials;
  double stopBf;
  char answer;  // '2' hits the dealt target, '1' misses it
  std::uint64_t trialsAtEnd;
  std::vector<report::Prior> priors = {kUniform};
};

TEST_P(StudyStoreTest, EndsAtItsLookOrAtMaxTrials) {
  const std::vector<EndCase> cases = {
      {"an effect at the first look (125 >= 100)", {4, 8}, 20, 100, '2', 4},
      {"no effect at the first look (BF01 2.05 >= 2)", {4, 8}, 20, 2, '1', 4},
      {"an effect at the second look only (125 < 200 <= 43,403)", {4, 8}, 20, 200, '2', 8},
      {"past an undecided look to max_trials (BF01 2.05 < 3)", {4}, 7, 3, '1', 7},
      {"at max_trials with no look", {}, 5, 3, '2', 5},
      // The first prior decides: the same hits, another end.
      {"above chance first: an effect at the first look (156 >= 150)", {4, 8}, 20, 150, '2', 4,
       {kAboveChance, kUniform}},
      {"uniform first: past the first look (125 < 150)", {4, 8}, 20, 150, '2', 8,
       {kUniform, kAboveChance}},
      {"above chance first: no effect at the first look (BF01 5 >= 3)", {4}, 7, 3, '1', 4,
       {kAboveChance, kUniform}},
      {"small effect first: 1.12 < 100, on to max_trials", {4, 8}, 10, 100, '2', 10,
       {kSmallEffect, kUniform}},
  };
  int number = 0;
  for (const EndCase& each : cases) {
    SCOPED_TRACE(each.what);
    const std::string file = "end-" + std::to_string(number++) + ".sqlite";
    const std::string database = GetParam() == StoreKind::Postgres ? NewDatabase() : "";
    auto store = OpenStudy(file, database);
    ASSERT_NE(store, nullptr) << fault_;
    store->UseEndRule(EndRuleOf(PlanFor(each.looks, each.maxTrials, each.stopBf, each.priors)));
    ASSERT_TRUE(store->Begin(plan_, fault_)) << fault_;

    // A trial dealt before the end and answered after it.
    ASSERT_EQ(Join(*store).status, StoreStatus::Done);
    const std::string lateToken = LastToken();
    const TrialOpened late = Deal(*store, lateToken);
    ASSERT_EQ(late.status, StoreStatus::Done);

    std::uint64_t stored = 0;
    std::string token;
    std::uint32_t dealtToToken = kRuns * kTrialsPerRun;
    for (std::uint64_t tries = 0; tries < each.maxTrials + 5; ++tries) {
      if (dealtToToken == kRuns * kTrialsPerRun) {
        const ParticipantAdded joined = Join(*store);
        if (joined.status == StoreStatus::Ended) break;
        ASSERT_EQ(joined.status, StoreStatus::Done);
        token = LastToken();
        dealtToToken = 0;
      }
      const TrialOpened trial = Deal(*store, token);
      if (trial.status == StoreStatus::Ended) break;
      ASSERT_EQ(trial.status, StoreStatus::Done);
      ++dealtToToken;
      const AnswerStored answered = Answer(*store, token, trial.trial, each.answer);
      if (answered.status == StoreStatus::Ended) break;
      ASSERT_EQ(answered.status, StoreStatus::Done);
      ++stored;
    }
    EXPECT_EQ(stored, each.trialsAtEnd);
    EXPECT_EQ(store->EntryCount(), each.trialsAtEnd + 1);
    EXPECT_TRUE(store->Ended());
    EXPECT_EQ(Join(*store).status, StoreStatus::Ended);
    EXPECT_EQ(Answer(*store, lateToken, late.trial, each.answer).status, StoreStatus::Ended);
    // Q stores nothing, so it still ends the run.
    const AnswerStored quit = Answer(*store, lateToken, late.trial, 'Q');
    EXPECT_EQ(quit.status, StoreStatus::Done);
    EXPECT_TRUE(quit.quit);
    EXPECT_EQ(store->EntryCount(), each.trialsAtEnd + 1);
    EXPECT_EQ(store->HitsInLogOrder(),
              std::string(each.trialsAtEnd, each.answer == '2' ? '1' : '0'));
    store->Close();

    // Opened again, the study stays ended.
    store = OpenStudy(file, database);
    ASSERT_NE(store, nullptr) << fault_;
    store->UseEndRule(EndRuleOf(PlanFor(each.looks, each.maxTrials, each.stopBf, each.priors)));
    ASSERT_TRUE(store->Begin(plan_, fault_)) << fault_;
    EXPECT_TRUE(store->Ended());
    EXPECT_EQ(Deal(*store, token).status, StoreStatus::Ended);
    store->Close();
  }
}

// Answers from many threads at once, through one store or two over the same study: exactly
// max_trials are stored, and every answer past them is refused as the study's end.
TEST_P(StudyStoreTest, ConcurrentAnswersStopAtMaxTrials) {
  constexpr std::uint64_t kMaxTrials = 40;
  constexpr int kParticipants = 24;  // offering 72 answers
  for (const ConcurrentCase& each : {ConcurrentCase{"one store", Writers::OneStore},
                                     ConcurrentCase{"two stores", Writers::TwoStores}}) {
    SCOPED_TRACE(each.name);
    if (each.writers == Writers::TwoStores && GetParam() == StoreKind::Sqlite) continue;
    const std::string file = std::string("max-") + each.name + ".sqlite";
    const std::string database = GetParam() == StoreKind::Postgres ? NewDatabase() : "";
    const Plan plan = PlanFor({10, 20}, kMaxTrials, 1e9, {kUniform});
    std::vector<std::unique_ptr<StudyStore>> stores;
    for (int n = 0; n < (each.writers == Writers::TwoStores ? 2 : 1); ++n) {
      stores.push_back(OpenStudy(file, database));
      ASSERT_NE(stores.back(), nullptr) << fault_;
      stores.back()->UseEndRule(EndRuleOf(plan));
      ASSERT_TRUE(stores.back()->Begin(plan_, fault_)) << fault_;
    }
    std::vector<std::string> tokens;
    for (int i = 0; i < kParticipants; ++i) {
      ASSERT_EQ(Join(*stores.front()).status, StoreStatus::Done);
      tokens.push_back(LastToken());
    }
    std::atomic<int> done = 0;
    std::atomic<int> ended = 0;
    std::atomic<int> other = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kParticipants; ++i) {
      StudyStore& through = *stores[static_cast<std::size_t>(i) % stores.size()];
      threads.emplace_back([&, token = tokens[static_cast<std::size_t>(i)]] {
        for (std::uint32_t t = 0; t < kTrialsPerRun; ++t) {
          const TrialOpened trial = Deal(through, token);
          if (trial.status == StoreStatus::Ended) return;
          if (trial.status != StoreStatus::Done) return (void)++other;
          const StoreStatus status = Answer(through, token, trial.trial, '3').status;
          (status == StoreStatus::Done ? done : status == StoreStatus::Ended ? ended : other)++;
          if (status != StoreStatus::Done) return;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(done, static_cast<int>(kMaxTrials));
    EXPECT_EQ(other, 0);
    EXPECT_EQ(stores.front()->EntryCount(), kMaxTrials + 1);
    const std::vector<std::string> entries = stores.front()->Entries(0, kMaxTrials + 1);
    ASSERT_EQ(entries.size(), kMaxTrials + 1);
    EXPECT_EQ(MerkleTree(stores.front()->LogNodes()).Head(kMaxTrials + 1),
              HeadByDefinition(entries, 0, entries.size()));
    EXPECT_EQ(stores.front()->LinesByParticipant().size(), kMaxTrials);
    for (const auto& store : stores) store->Close();
  }
}

// A proxy between a store and the cluster that cuts the connection at the first COMMIT sent
// once it is armed: before the COMMIT reaches the database (nothing kept), or once the database
// has answered it (kept), the store seeing a lost connection either way.
enum class Cut { BeforeTheCommitArrives, AfterTheCommitRan };

class CommitCutter {
 public:
  CommitCutter(unsigned short database, Cut cut) : database_(database), cut_(cut) {
    for (int tries = 0; tries < 20 && port_ == 0; ++tries) {
      // Below the ports the system gives outgoing connections, as the other tests pick them.
      const auto port = static_cast<unsigned short>(20000 + (::getpid() * 7 + tries * 7919) % 12000);
      boost::system::error_code error;
      acceptor_.open(asio::ip::tcp::v4());
      acceptor_.bind({asio::ip::make_address("127.0.0.1"), port}, error);
      if (error) {
        acceptor_.close();
        continue;
      }
      acceptor_.listen();
      port_ = port;
    }
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~CommitCutter() {
    asio::post(io_, [this] {
      acceptor_.close();
      for (const auto& link : links_) link->Close();
    });
    guard_.reset();
    thread_.join();
  }

  [[nodiscard]] unsigned short port() const { return port_; }
  // Cuts at the next COMMIT, once.
  void Arm() {
    cutDone_ = false;
    armed_ = true;
  }
  [[nodiscard]] bool CutDone() const { return cutDone_; }

 private:
  struct Link {
    explicit Link(asio::io_context& io) : client(io), server(io) {}
    void Close() {
      boost::system::error_code ignored;
      client.close(ignored);
      server.close(ignored);
    }
    asio::ip::tcp::socket client, server;
    std::array<char, 65536> up{}, down{};
    bool cutAtReply = false;
  };

  void Accept() {
    auto link = std::make_shared<Link>(io_);
    acceptor_.async_accept(link->client, [this, link](boost::system::error_code error) {
      if (error) return;
      link->server.connect({asio::ip::make_address("127.0.0.1"), database_}, error);
      if (error) return link->Close();
      links_.push_back(link);
      Up(link);
      Down(link);
      Accept();
    });
  }

  // The store's bytes to the database: a COMMIT, sent alone or after the statements before it,
  // is the one watched for.
  void Up(const std::shared_ptr<Link>& link) {
    link->client.async_read_some(asio::buffer(link->up), [this, link](boost::system::error_code error,
                                                                      std::size_t got) {
      if (error) return link->Close();
      static constexpr char kCommit[] = "COMMIT";
      const std::string_view bytes(link->up.data(), got);
      if (armed_ && !cutDone_ &&
          bytes.find(std::string_view(kCommit, sizeof kCommit)) != std::string_view::npos) {
        cutDone_ = true;
        if (cut_ == Cut::BeforeTheCommitArrives) return link->Close();
        link->cutAtReply = true;
      }
      asio::async_write(link->server, asio::buffer(link->up.data(), got),
                        [this, link](boost::system::error_code written, std::size_t) {
                          if (written) return link->Close();
                          Up(link);
                        });
    });
  }

  void Down(const std::shared_ptr<Link>& link) {
    link->server.async_read_some(asio::buffer(link->down), [this, link](boost::system::error_code error,
                                                                        std::size_t got) {
      // The database's answer to the COMMIT never reaches the store.
      if (error || link->cutAtReply) return link->Close();
      asio::async_write(link->client, asio::buffer(link->down.data(), got),
                        [this, link](boost::system::error_code written, std::size_t) {
                          if (written) return link->Close();
                          Down(link);
                        });
    });
  }

  unsigned short database_;
  Cut cut_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{
      asio::make_work_guard(io_)};
  asio::ip::tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::vector<std::shared_ptr<Link>> links_;
  std::atomic<bool> armed_ = false;
  std::atomic<bool> cutDone_ = false;
  std::thread thread_;
};

// A connection lost during a deal's or an answer's COMMIT leaves its outcome unknown, and says
// so; the same deal sent again finds its trial open (as dealt) or opens one; the same answer
// sent again finds it stored (its first result) or stores it, once either way.
TEST_P(StudyStoreTest, RequestWhoseCommitIsCutOffIsUnknownAndKeptOnceWhenSentAgain) {
  if (GetParam() == StoreKind::Sqlite) GTEST_SKIP() << "the embedded store has no connection";
  const std::size_t portAt = cluster_.rfind(':');
  const auto clusterPort = static_cast<unsigned short>(
      std::stoi(cluster_.substr(portAt + 1, cluster_.rfind('/') - portAt - 1)));
  for (const Cut cut : {Cut::BeforeTheCommitArrives, Cut::AfterTheCommitRan}) {
    SCOPED_TRACE(cut == Cut::BeforeTheCommitArrives ? "cut before the COMMIT arrives"
                                                    : "cut after the COMMIT ran");
    const std::string database = NewDatabase();
    ASSERT_FALSE(database.empty());
    CommitCutter proxy(clusterPort, cut);
    ASSERT_NE(proxy.port(), 0);
    const std::string uri = cluster_.substr(0, portAt + 1) + std::to_string(proxy.port()) + "/" +
                            database;
    auto store = OpenPostgresStore(uri, fault_);
    ASSERT_NE(store, nullptr) << fault_;
    store->UseEndRule({});
    ASSERT_TRUE(store->Begin(plan_, fault_)) << fault_;
    ASSERT_EQ(Join(*store).status, StoreStatus::Done);
    const std::string token = LastToken();

    proxy.Arm();
    const TrialOpened dealCutOff = Deal(*store, token);
    EXPECT_TRUE(proxy.CutDone());
    EXPECT_EQ(dealCutOff.status, StoreStatus::Unknown);
    const TrialOpened trial = Deal(*store, token, {'5', '4', '3', '2', '1'});
    if (cut == Cut::BeforeTheCommitArrives) {
      ASSERT_EQ(trial.status, StoreStatus::Done);
    } else {
      ASSERT_EQ(trial.status, StoreStatus::Conflict);
      ASSERT_TRUE(trial.stillOpen.has_value());
      EXPECT_EQ(trial.stillOpen->places, (PlaceDigits{'1', '2', '3', '4', '5'}));
    }
    EXPECT_EQ(trial.run, 1u);
    EXPECT_EQ(trial.index, 1u);

    proxy.Arm();
    const AnswerStored cutOff = Answer(*store, token, trial.trial, '2');
    EXPECT_TRUE(proxy.CutDone());
    EXPECT_EQ(cutOff.status, StoreStatus::Unknown);

    const AnswerStored again = Answer(*store, token, trial.trial, '2');
    const std::string expectedLine = ScoreForTest({trial.trial, trial.participant, 1, 1, {}},
                                                  {'2', 0, 0})
                                         .line;
    if (cut == Cut::BeforeTheCommitArrives) {
      EXPECT_EQ(again.status, StoreStatus::Done);
    } else {
      EXPECT_EQ(again.status, StoreStatus::Conflict);
    }
    EXPECT_EQ(again.entry, 1u);
    EXPECT_EQ(again.scored.line, expectedLine);
    EXPECT_TRUE(again.scored.hit);
    EXPECT_EQ(store->EntryCount(), 2u);
    EXPECT_EQ(store->Entries(1, 3).size(), 1u);
    store->Close();
  }
}

// While the database turns the store away (its connections ended as a shutting-down server
// ends them, new ones refused), every request says so and keeps nothing; once the database takes
// connections again the store reconnects by itself and the same requests go through.
TEST_P(StudyStoreTest, DatabaseAwayIsUnreachableAndKeepsNothingUntilItIsBack) {
  if (GetParam() == StoreKind::Sqlite) GTEST_SKIP() << "the embedded store has no connection";
  ASSERT_EQ(Join(*store_).status, StoreStatus::Done);
  const std::string token = LastToken();
  const TrialOpened trial = Deal(*store_, token);
  ASSERT_EQ(trial.status, StoreStatus::Done);

  ASSERT_TRUE(Maintain(cluster_, "ALTER DATABASE " + database_ + " ALLOW_CONNECTIONS false"));
  ASSERT_TRUE(Maintain(cluster_, "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                                 "WHERE datname = '" + database_ + "'"));
  EXPECT_EQ(Answer(*store_, token, trial.trial, '2').status, StoreStatus::Unreachable);
  EXPECT_EQ(Join(*store_).status, StoreStatus::Unreachable);
  const std::string refusedToken = LastToken();
  EXPECT_EQ(Deal(*store_, token).status, StoreStatus::Unreachable);

  ASSERT_TRUE(Maintain(cluster_, "ALTER DATABASE " + database_ + " ALLOW_CONNECTIONS true"));
  const AnswerStored stored = Answer(*store_, token, trial.trial, '2');
  EXPECT_EQ(stored.status, StoreStatus::Done);
  EXPECT_EQ(stored.entry, 1u);
  EXPECT_EQ(Deal(*store_, refusedToken).status, StoreStatus::Unauthorized);
  EXPECT_EQ(Join(*store_).status, StoreStatus::Done);
  EXPECT_EQ(store_->EntryCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Stores, StudyStoreTest,
                         ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres), CaseName);

}  // namespace
}  // namespace morvane::store
