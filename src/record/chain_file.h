// The chain file kept beside a record file ("NAME.ESP.chain"): brought up to the record's last
// line after each append, and checked against the record.
#pragma once

#include <string>

#include "record/chain.h"

namespace morvane {

[[nodiscard]] std::string ChainFileName(const std::string& recordName);

enum class ChainWrite {
  Written,    // the chain now covers the record's last line
  LeftAlone,  // the chain does not continue the record (it is broken, or runs past the record's
              // end): it is kept as evidence for the check, and not extended
  Failed,     // a file could not be read or the chain could not be written
};

// Called once a record line is on the disk: appends to the chain, in one write that is flushed,
// the hash of the record's last line, after a gap line for record lines the chain missed. A
// missing chain is begun, over every line the record holds, with a "protected-from" line when
// there were lines before this one. A chain line left unfinished by a stop in mid-write is cut
// off first. Never stops the program: the record line stands whatever happens here.
// Reads only the two files' ends when the chain's last line holds the record's length and the
// record's line ending there is the one that line hashed; else both files through.
[[nodiscard]] ChainWrite ChainLastRecordLine(const std::string& recordName);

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
