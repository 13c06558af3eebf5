// The chain file kept beside a record file ("NAME.ESP.chain"): brought on to each record line
// before that line is written, and checked against the record.
#pragma once

#include <functional>
#include <string>

#include "record/chain.h"

namespace morvane {

[[nodiscard]] std::string ChainFileName(const std::string& recordName);

enum class ChainWrite {
  Written,    // the chain now holds the line for the record line about to be written
  LeftAlone,  // the chain does not continue the record (it is broken, or runs past the record's
              // end): it is kept as evidence for the check, and not extended
  Failed,     // a file could not be read or the chain could not be written
};

// Called with the record locked, cut where the append begins, and before `next` is written:
// appends to the chain, in one write that is flushed, the line for `next`, after a gap line for
// record lines the chain missed and an "unwritten" line when the chain's last line was made for
// a record line that was never written. A chain in the older form goes over to the second form
// here. A missing chain is begun over every line the record holds, with a "protected-from" line
// when there are any. A chain line left unfinished by a stop in mid-write is cut off first.
// Never stops the program: the record line is written whatever happens here.
// Reads only the two files' ends when the chain's last line is the record's last line's and the
// record bears it out; else both files through.
[[nodiscard]] ChainWrite ChainNextRecordLine(const std::string& recordName,
                                             const NextRecordLine& next);

// Told, while it lives, of each record line appended whose chain line was not made: the chain
// file's name and what became of it (Failed or LeftAlone). The test run holds one so that the
// person hears of it; the record line stands either way. One at a time; a later one replaces the
// earlier while it lives.
class WatchChainWrites {
 public:
  using Listener = std::function<void(const std::string& chainFile, ChainWrite write)>;
  explicit WatchChainWrites(Listener listener);
  ~WatchChainWrites();
  WatchChainWrites(const WatchChainWrites&) = delete;
  WatchChainWrites& operator=(const WatchChainWrites&) = delete;

  // For the record writer: tells the listener in force, if any, unless the chain was written.
  static void Tell(const std::string& recordName, ChainWrite write);

 private:
  Listener listener_;
  WatchChainWrites* previous_;
};

struct ChainFileCheck {
  enum class Outcome { Checked, NoChain, Unreadable };
  Outcome outcome = Outcome::NoChain;
  ChainVerdict verdict;    // Checked
  std::string file;        // Unreadable: the file that could not be read
  int errnoValue = 0;      // Unreadable: why (0 for a link, a pipe or a device)
};

// Checks the record file against its chain file, reading both through once.
[[nodiscard]] ChainFileCheck CheckChainFile(const std::string& recordName);

}  // namespace morvane
