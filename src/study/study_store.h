// The store of a study behind one interface, for the embedded store and a database server
// alike: participants, open and answered trials and the log's entries, each change acknowledged
// only once it is on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "study/dealing.h"
#include "study/merkle_tree.h"

namespace morvane::study {

// How a request to the store came out. Refused requests change nothing.
enum class StoreStatus {
  Done,
  Unauthorized,  // no participant holds the token
  NotFound,      // no such trial of this participant
  Conflict,      // a trial already open, no run left, or the trial already answered
  Ended,         // the study has ended: its stopping rule decided, or max_trials are stored
  Failed,        // the store could not commit; nothing of the request is kept
  Unknown,       // the store lost its database during the commit: the request may be kept or
                 // not; the same request again finds out (an answer: its first result, or stored)
  Unreachable,   // the database cannot be reached just now (down, starting up or shutting down,
                 // out of connections): nothing of the request is kept; it may be sent again
};

struct NewParticipant {
  std::string tokenHash;  // hex SHA-256 of the token; the token itself is never stored
  std::int64_t createdMs = 0;
};

struct ParticipantAdded {
  StoreStatus status = StoreStatus::Failed;
  std::int64_t participant = 0;
};

// A trial as dealt: the places, and for clairvoyance the target with its nonce and commitment.
struct TrialDeal {
  PlaceDigits places{};
  int target = 0;  // 0 until drawn (precognition: after the answer)
  std::string nonceHex;
  std::string commitmentHex;
  std::int64_t createdMs = 0;  // the server's clock when the trial stood ready
};

struct NewTrial {
  std::string tokenHash;
  TrialDeal deal;
  std::uint32_t runsPerParticipant = 1;
  std::uint32_t trialsPerRun = 1;
};

struct TrialOpened {
  StoreStatus status = StoreStatus::Failed;
  std::int64_t trial = 0;
  std::int64_t participant = 0;
  std::uint32_t run = 0;    // 1-based
  std::uint32_t index = 0;  // 1-based within the run
  // Under Conflict, when the participant has a trial open: that trial as it was dealt, its id,
  // run and index above, so that a deal sent again after an unknown outcome goes on with it.
  std::optional<TrialDeal> stillOpen;
};

// What an answered trial adds: the scored values and its entry's bytes.
struct ScoredTrial {
  int target = 0;
  std::string nonceHex;  // empty for precognition
  bool hit = false;
  std::string line;   // the 43 characters
  std::string entry;  // the log entry's bytes
};

// The open trial as stored, handed to the scorer inside the committing transaction.
struct OpenTrial {
  std::int64_t trial = 0;
  std::int64_t participant = 0;
  std::uint32_t run = 0;
  std::uint32_t index = 0;
  TrialDeal deal;
};

struct AnswerGiven {
  char answer = 'Q';  // '1'..'5', or 'Q' to end the run
  std::int64_t elapsedMs = 0;
  std::int64_t answeredMs = 0;
};

// Scores an open trial against its answer (drawing a precognition target now). Called by the
// store once it holds the trial open and the answer as the trial's first.
using Scorer = std::function<ScoredTrial(const OpenTrial&, const AnswerGiven&)>;

struct NewAnswer {
  std::string tokenHash;
  std::int64_t trial = 0;
  AnswerGiven given;
  std::uint32_t trialsPerRun = 1;
};

struct AnswerStored {
  StoreStatus status = StoreStatus::Failed;
  bool quit = false;      // the answer was Q: the run ended, nothing stored
  bool runEnded = false;  // this answer ended its run
  ScoredTrial scored;     // under Conflict: the trial's first result
  std::uint64_t entry = 0;
};

// A stored trial's line and whose it is, in the order of the log.
struct StoredLine {
  std::int64_t participant = 0;
  std::string line;
};

// Told once per stored trial, after its commit; the entry's index.
using TrialStoredListener = std::function<void(std::uint64_t entry)>;

// When the study ends, read inside the transaction that stores a trial: `readsAt(trials)` says
// whether the rule is read once that many trials are stored, and `ends` reads it over their
// hits in the order of the log ('1' a hit, '0' a miss). After it ends no answer is stored.
struct EndRule {
  std::function<bool(std::uint64_t trials)> readsAt;
  std::function<bool(std::string_view hitsInLogOrder)> ends;
};

class StudyStore {
 public:
  virtual ~StudyStore() = default;

  // The rule that ends the study; given before Begin, read in the transaction storing a trial.
  virtual void UseEndRule(EndRule rule) = 0;

  // Begins the study with the plan's bytes as entry 0, or finds it begun with the same bytes.
  // False with a sentence in `fault` when the store holds another plan.
  [[nodiscard]] virtual bool Begin(const std::string& planBytes, std::string& fault) = 0;

  // The writes. Each completion runs once, on a thread of the store, after the commit that
  // holds the change (or with the status that refused it); it must not block.
  virtual void AddParticipant(NewParticipant request,
                              std::function<void(ParticipantAdded)> done) = 0;
  virtual void OpenNewTrial(NewTrial request, std::function<void(TrialOpened)> done) = 0;
  virtual void Answer(NewAnswer request, Scorer scorer,
                      std::function<void(AnswerStored)> done) = 0;

  // The reads, from any thread, of what is committed.
  [[nodiscard]] virtual std::uint64_t EntryCount() = 0;
  // Entries start..end - 1 (fewer when the log is shorter).
  [[nodiscard]] virtual std::vector<std::string> Entries(std::uint64_t start,
                                                         std::uint64_t end) = 0;
  // Every stored trial's line, by participant, then in the order of the log.
  [[nodiscard]] virtual std::vector<StoredLine> LinesByParticipant() = 0;
  [[nodiscard]] virtual std::uint64_t ParticipantCount() = 0;
  // The hits of the stored trials in the order of the log: '1' a hit, '0' a miss.
  [[nodiscard]] virtual std::string HitsInLogOrder() = 0;
  // Whether the end rule has ended the study, as far as this store has seen: a store shared
  // by several servers may learn it late, but refuses every answer after the end all the same.
  [[nodiscard]] virtual bool Ended() = 0;

  // Called after each commit that stored trials.
  virtual void OnTrialStored(TrialStoredListener listener) = 0;

  // The log's tree as committed, read from any thread; its nodes are written with each entry.
  [[nodiscard]] virtual NodeStore& LogNodes() = 0;
  // Keeps a signed checkpoint of the log at `size` entries with the next commit; a size kept
  // before keeps its first note.
  virtual void KeepCheckpoint(std::uint64_t size, std::string note) = 0;
  // Every kept checkpoint, by size: (size, note).
  [[nodiscard]] virtual std::vector<std::pair<std::uint64_t, std::string>> Checkpoints() = 0;

  // Answers every write already handed in, then takes no more.
  virtual void Close() = 0;
};

}  // namespace morvane::study
