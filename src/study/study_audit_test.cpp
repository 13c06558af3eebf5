// The check of a study's export, on real studies: two participants' runs on a server on
// loopback, exported as the server's store holds them, then tampered with in the SQLite file
// or in the export, each way caught, and the untouched study verified.
#include "study/study_audit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "record/trial_record.h"
#include "study/signing_key.h"
#include "support/study_server.h"

namespace morvane::study {
namespace {

using nlohmann::json;
using testing::StudyServer;

// A study of two participants' 12 trials, every checkpoint up to the last one signed, and the
// receipts the participants were given.
class RealStudy : public ::testing::Test {
 public:
  // Gathers one receipt per trial, in the order the runs answer. Entry 0 is the plan and has no
  // receipt, so receipts_[3] is the receipt of entry 4. The last trial, entry 12, belongs to the
  // second participant, because the runs are taken one after the other.
  void SetUp() override {
    for (int participant = 0; participant < 2; ++participant) {
      for (const json& answer : testing::TakeEveryRun(server_)) {
        const std::uint64_t entry = answer["entry"];
        receipts_.push_back({"receipt " + std::to_string(entry), entry, answer["line"], {}});
      }
    }
    ASSERT_EQ(receipts_.size(), 12u);
    // The server signs on a thread of its own, so the last trial may be stored before a checkpoint
    // holds it. The wait ends once the newest checkpoint covers 13 entries, the plan and 12
    // trials, or after ten seconds, when the assertion below fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_.store().Checkpoints().back().first < 13 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server_.store().Checkpoints().back().first, 13u);
  }

  // The export as the store holds it: the checkpoints read first, so that none is larger than
  // the entries read after them.
  ExportedStudy Export() {
    ExportedStudy study;
    for (const auto& [size, note] : server_.store().Checkpoints()) {
      char name[32];
      // The size is padded to ten digits, so 13 entries give 0000000013.txt, the name the findings
      // are searched for.
      std::snprintf(name, sizeof name, "%010llu.txt", static_cast<unsigned long long>(size));
      study.checkpoints.push_back({name, note});
    }
    // The map gathers each participant's lines into one file and keeps the files in participant
    // order, so records[0] is the lowest number's file.
    std::map<std::int64_t, std::string> records;
    for (const StoredLine& line : server_.store().LinesByParticipant()) {
      records[line.participant] += line.line + "\r\n";
    }
    for (const auto& [participant, bytes] : records) {
      char name[32];
      std::snprintf(name, sizeof name, "P%04lld.ESP", static_cast<long long>(participant));
      study.records.push_back({name, bytes});
    }
    // The upper bound is just far above the 13 entries a study here holds, so every entry is read.
    const std::vector<std::string> entries = server_.store().Entries(0, 1 << 20);
    // The plan file is a copy of entry 0, and entry 0 also stays the first line of the entries. A
    // test can therefore change one and leave the other.
    study.plan = entries.at(0);
    for (const std::string& entry : entries) study.entries += entry + "\n";
    return study;
  }

  // Runs SQL on the study's file beside the server, as someone with the file could.
  void Sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server_.folder() / "study.sqlite").c_str(), &db), SQLITE_OK);
    // The server has the same file open, so a statement that meets its lock waits up to ten
    // seconds instead of failing at once.
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    // A failed statement is only an EXPECT, so the message is still freed and the connection
    // closed below.
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "") << "\n"
        << statement;
    sqlite3_free(error);
    sqlite3_close(db);
  }

  std::string Entry(std::uint64_t index) { return server_.store().Entries(index, index + 1).at(0); }

  // The first trial that was a miss.
  std::uint64_t FirstMiss() {
    // Starts at 1 because the plan at entry 0 has no "hit" field. The loop has no bound of its own
    // and counts on the runs holding at least one miss. After a miss is rewritten in the store, a
    // new call finds a later one, so callers take what they need before they change anything.
    for (std::uint64_t index = 1;; ++index) {
      if (!json::parse(Entry(index))["hit"].get<bool>()) return index;
    }
  }

  // Entry `index` turned from what it was into a hit, its fields and its line in agreement.
  std::string AsAHit(std::uint64_t index) {
    // The line is formatted from the altered trial and not edited as text, so it agrees with the
    // answer and hit fields. Fields not set here, such as the commitment's, stay as they were.
    // Nothing is stored: the caller decides where the new entry goes.
    json entry = json::parse(Entry(index));
    ParsedTrial parsed = ParseTrial(entry["line"].get<std::string>());
    parsed.trial.answer = parsed.trial.targetPlace;
    parsed.trial.outcome = Outcome::Hit;
    entry["answer"] = parsed.trial.answer;
    entry["hit"] = true;
    entry["line"] = FormatTrial(parsed.trial);
    return entry.dump();
  }

  // The private key the server signs with, read from its folder, so that a test can sign a
  // checkpoint the study's own verifier accepts.
  SigningKey Key() { return *OpenKeyFile((server_.folder() / kKeyFileName).string()).key; }
  VerifierKey Verifier() { return server_.log().Key(); }

  StudyServer server_{testing::StudyPlanWithLateLooks('C')};
  std::vector<HeldReceipt> receipts_;
};

// Makes an SQL string literal: each single quote inside is doubled, so it's becomes 'it''s'.
// Entries are JSON and may hold any text, and a lone quote would end the literal early.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// The baseline for the tampering cases: with nothing changed, the same audit must pass, or their
// failures would prove nothing. The 13 entries are the plan and 12 trials.
TEST_F(RealStudy, AnUntouchedStudyVerifiesWithItsReceipts) {
  const StudyAudit audit = AuditStudy(Export(), Verifier(), receipts_);
  EXPECT_TRUE(audit.verified) << audit.problem;
  EXPECT_EQ(audit.entries, 13u);
  std::string findings;
  for (const std::string& finding : audit.findings) findings += finding + "\n";
  EXPECT_NE(findings.find("checkpoint of 13 entries (checkpoints/0000000013.txt): verified"),
            std::string::npos)
      << findings;
  EXPECT_NE(findings.find("receipts: 12 of 12"), std::string::npos) << findings;
  EXPECT_NE(findings.find("record files: 2"), std::string::npos) << findings;
}

// Each way of tampering, done to the store or to the export, and what the check says first.
struct Tampering {
  // Describes the case, and its text up to the first comma also becomes the test's name.
  const char* what;
  std::function<void(RealStudy&, ExportedStudy&)> tamper;
  // A part of the expected message, not the whole. It is looked for in the first problem only, so
  // a case that breaks several checks must name the one that comes earliest.
  const char* problem;
};

class Tampered : public RealStudy, public ::testing::WithParamInterface<Tampering> {};

// The receipts are passed after the tampering has run, so a case may change the fixture's receipts
// as well as the export.
TEST_P(Tampered, IsCaught) {
  ExportedStudy exported = Export();
  GetParam().tamper(*this, exported);
  const StudyAudit audit = AuditStudy(exported, Verifier(), receipts_);
  EXPECT_FALSE(audit.verified);
  EXPECT_NE(audit.problem.find(GetParam().problem), std::string::npos) << audit.problem;
}

// Re-exports after a change to the store.
void Store(RealStudy& study, ExportedStudy& exported, const std::string& sql) {
  // The new export replaces the old one whole, so a case that also edits the export must do so
  // after this call.
  study.Sql(sql);
  exported = study.Export();
}

const Tampering kTamperings[] = {
    {"a miss made a hit in the store, its entry, line and trial row in agreement",
     [](RealStudy& s, ExportedStudy& e) {
       // Everything in the store agrees with itself after this change, so only the signed
       // checkpoints can give it away: their heads were computed over the original bytes. The cast
       // keeps the entry a blob, since a quoted literal alone would be stored as text.
       const std::string miss = std::to_string(s.FirstMiss());
       const std::string hit = s.AsAHit(s.FirstMiss());
       const std::string line = json::parse(hit)["line"];
       Store(s, e,
             "UPDATE entries SET bytes = CAST(" + Quoted(hit) + " AS BLOB) WHERE idx = " + miss +
                 ";UPDATE trials SET line = " + Quoted(line) +
                 ", hit = 1, answer = " + std::to_string(json::parse(hit)["answer"].get<int>()) +
                 " WHERE entry = " + miss + ";");
     },
     "its head is not that of the export's first"},
    {"a trial row's line edited in the store",
     [](RealStudy& s, ExportedStudy& e) {
       // Only the trials row changes. The entries still match every checkpoint, so it takes the
       // comparison of the record files with the log to find it.
       const std::string line = json::parse(s.AsAHit(s.FirstMiss()))["line"];
       Store(s, e,
             "UPDATE trials SET line = " + Quoted(line) +
                 " WHERE entry = " + std::to_string(s.FirstMiss()) + ";");
     },
     "is not the line of the log's trial there"},
    {"a row deleted from the store",
     [](RealStudy& s, ExportedStudy& e) {
       // The checkpoint of 13 entries stays in the store while one entry fewer is exported.
       Store(s, e, "DELETE FROM entries WHERE idx = 7; DELETE FROM trials WHERE entry = 7;");
     },
     "dropped"},
    {"two rows swapped in the store",
     [](RealStudy& s, ExportedStudy& e) {
       // Entry 3 is parked at -1 while entry 4 takes its place. Without that step both rows would
       // carry index 3, and the last update would move the two together.
       Store(s, e,
             "UPDATE entries SET idx = -1 WHERE idx = 3; UPDATE entries SET idx = 3 WHERE idx = 4;"
             "UPDATE entries SET idx = 4 WHERE idx = -1;");
     },
     "its head is not that of the export's first"},
    {"the log re-signed with another key",
     [](RealStudy&, ExportedStudy& e) {
       // Size, origin and head are kept from each note and only the signer changes, so the
       // signature alone is at fault.
       const SigningKey other = SigningKey::Generate();
       for (ExportFile& file : e.checkpoints) {
         const CheckpointNoteText read = ReadCheckpointNote(file.bytes);
         file.bytes = SignCheckpoint(*read.checkpoint, other);
       }
     },
     "not signed by the study's key"},
    {"a fork: a second checkpoint of 13 entries with another head, signed by the study's key",
     [](RealStudy& s, ExportedStudy& e) {
       // Builds a second tree that differs from the real log in its last entry alone. Its
       // checkpoint carries a good signature, and so does the real one of the same size, so the
       // two heads contradict each other.
       json changed = json::parse(s.Entry(12));
       changed["elapsed_ms"] = 1;
       MemoryNodeStore nodes;
       MerkleTree other(nodes);
       for (std::uint64_t i = 0; i < 13; ++i) {
         (void)other.Append(i == 12 ? changed.dump() : s.Entry(i));
       }
       e.checkpoints.push_back(
           {"shown-to-another.txt",
            SignCheckpoint({s.Verifier().origin, 13, *other.Head(13)}, s.Key())});
     },
     "the log was shown two ways (a fork)"},
    {"a log that leaves out an entry a participant holds a receipt for",
     [](RealStudy& s, ExportedStudy& e) {
       // The server signs the log without the last trial, and shows that.
       e.entries.resize(e.entries.rfind('\n', e.entries.size() - 2) + 1);
       // Any larger checkpoint would show that an entry is missing, so all above 12 go. One of 12
       // may remain beside the one added below; both have the same head, so they are no fork.
       std::erase_if(e.checkpoints, [](const ExportFile& file) {
         return ReadCheckpointNote(file.bytes).checkpoint->size > 12;
       });
       const std::optional<LogHash> head = MerkleTree(s.server_.store().LogNodes()).Head(12);
       e.checkpoints.push_back(
           {"0000000012.txt", SignCheckpoint({s.Verifier().origin, 12, *head}, s.Key())});
       // The second participant's file must lose the dropped trial too, or the records would be
       // reported before the receipt.
       for (ExportFile& record : e.records) {
         if (record.name == "P0002.ESP") record.bytes.resize(record.bytes.size() - 45);
       }
     },
     "receipt 12: entry 12 is in no verified checkpoint"},
    {"an export cut inside its last entry",
     [](RealStudy&, ExportedStudy& e) { e.entries.resize(e.entries.size() - 10); },
     "entries.jsonl ends inside entry 12: the export is cut short"},
    {"an export cut after an entry",
     [](RealStudy&, ExportedStudy& e) {
       // The search starts before the final line feed and so finds the one that ends the entry
       // before. With "a\nb\n" it starts at 2, finds position 1 and keeps "a\n". The text still
       // ends cleanly, so only the checkpoint's size shows the loss.
       e.entries.resize(e.entries.rfind('\n', e.entries.size() - 2) + 1);
     },
     "entries were dropped from the export"},
    {"an entry whose line disagrees with its fields",
     [](RealStudy& s, ExportedStudy& e) {
       // The changed bytes also break the checkpoints' heads, but the entries are checked first,
       // so the disagreement is what gets reported.
       const std::string entry = s.Entry(9);
       json changed = json::parse(entry);
       changed["hit"] = !changed["hit"].get<bool>();
       e.entries.replace(e.entries.find(entry), entry.size(), changed.dump());
     },
     "entry 9: its hit is not its line's"},
    {"a plan changed in the export",
     [](RealStudy&, ExportedStudy& e) { e.plan.replace(e.plan.find("A test"), 6, "B test"); },
     "the plan is not entry 0"},
    {"a record file's line changed",
     [](RealStudy&, ExportedStudy& e) {
       // Picks a digit that differs from the one there, whatever it was, so the file always
       // changes.
       char& symbol = e.records[0].bytes[50];
       symbol = symbol == '5' ? '4' : '5';
     },
     "records"},
    {"a commitment that does not open to its target",
     [](RealStudy& s, ExportedStudy& e) {
       // Only the nonce changes. The line still agrees with its fields, which leaves the
       // commitment as the entry's one failing check.
       const std::string entry = s.Entry(2);
       json changed = json::parse(entry);
       changed["nonce"] = std::string(64, '0');
       e.entries.replace(e.entries.find(entry), entry.size(), changed.dump());
     },
     "entry 2: its commitment does not open to its target"},
    {"a receipt whose line the log does not hold",
     [](RealStudy& s, ExportedStudy&) {
       // The export stays as it was and the participant's copy changes, so the mismatch is found
       // from the receipt's side.
       char& answer = s.receipts_[3].line[1];
       answer = answer == '1' ? '2' : '1';
     },
     "receipt 4: entry 4 is not the trial the participant was given"},
    {"no checkpoint at all", [](RealStudy&, ExportedStudy& e) { e.checkpoints.clear(); },
     "the export holds no checkpoint"},
};

INSTANTIATE_TEST_SUITE_P(EachWay, Tampered, ::testing::ValuesIn(kTamperings),
                         [](const ::testing::TestParamInfo<Tampering>& param) {
                           // Test names must be unique and made of letters, digits or underscores,
                           // so all else is dropped: "two rows swapped in the store" becomes
                           // tworowsswappedinthestore. Two cases with the same words before the
                           // first comma would clash.
                           std::string name;
                           for (const char* c = param.param.what; *c != '\0' && *c != ','; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

TEST_F(RealStudy, ALogRewrittenWholeUnderANewKeyAgreesOnlyWithItsOwnKey) {
  // Someone with the store rewrites a trial and signs the whole log again with a key of their
  // own: the export agrees with itself, but not with the key the study announced.
  const SigningKey forger = SigningKey::Generate();
  // Both values are taken before the update, as the rewritten trial no longer counts as a miss
  // afterwards.
  const std::string miss = std::to_string(FirstMiss());
  const std::string hit = AsAHit(FirstMiss());
  Sql("UPDATE entries SET bytes = CAST(" + Quoted(hit) + " AS BLOB) WHERE idx = " + miss +
      ";UPDATE trials SET line = " + Quoted(json::parse(hit)["line"]) + " WHERE entry = " + miss +
      ";");
  ExportedStudy forged = Export();
  MemoryNodeStore nodes;
  // The tree is built anew from the rewritten entries, because the store's own nodes still hold
  // the hashes of the old ones.
  MerkleTree tree(nodes);
  for (std::uint64_t i = 0; i < 13; ++i) (void)tree.Append(Entry(i));
  forged.checkpoints = {
      {"0000000013.txt", SignCheckpoint({Verifier().origin, 13, *tree.Head(13)}, forger)}};
  // The origin is the study's own, so the two audits differ in the key alone. No receipts are
  // passed: the one for the rewritten trial would expose the change even under the forger's key.
  const StudyAudit itself = AuditStudy(forged, forger.Verifier(Verifier().origin), {});
  EXPECT_TRUE(itself.verified) << itself.problem;
  const StudyAudit audit = AuditStudy(forged, Verifier(), {});
  EXPECT_FALSE(audit.verified);
  EXPECT_NE(audit.problem.find("not signed by the study's key"), std::string::npos);
}

TEST(Receipts, AreReadFromTheirLinesAndAnythingElseRefused) {
  const std::string hash(64, 'a');
  std::string problem;
  const auto read = ReadReceipts(
      "{\"entry\": 3, \"line\": \"x\", \"hit\": true}\n\n{\"entry\": 4, \"line\": \"y\", "
      "\"leaf_hash\": \"" +
          hash + "\"}\n",
      "receipts.jsonl", problem);
  ASSERT_TRUE(read) << problem;
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].source, "receipts.jsonl line 1");
  EXPECT_EQ((*read)[1].source, "receipts.jsonl line 3");
  EXPECT_EQ((*read)[1].entry, 4u);
  EXPECT_EQ((*read)[1].leaf, ParseLogHashHex(hash));
  for (const std::string text :
       {"{\"line\": \"x\"}", "{\"entry\": -1, \"line\": \"x\"}", "{\"entry\": 1}", "[1]",
        "not json", "{\"entry\": 1, \"line\": \"x\", \"leaf_hash\": \"ab\"}"}) {
    EXPECT_FALSE(ReadReceipts(text, "r", problem)) << text;
  }
}

}  // namespace
}  // namespace morvane::study
