// What a record's hash chain shows and what it cannot, in the plain sentences every format of
// the report gives: the text and HTML as paragraphs, the JSON beside the chain's figures.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/chain.h"

namespace morvane::report {

// What a chain that checks proves about its record, in the form it is in.
[[nodiscard]] std::string ChainProves(ChainVersion version);

// What no chain kept beside its record can prove, and when its head must be held elsewhere.
[[nodiscard]] std::string ChainDoesNotProve();

// The sentences on one record's chain (`chain` empty when it has none or it cannot be read,
// `unreadable` then saying why): its state, the head to hand on, and the lines it cannot vouch
// for, many gaps in one sentence.
[[nodiscard]] std::vector<std::string> ChainNotes(const std::string& file,
                                                  const std::optional<ChainVerdict>& chain,
                                                  const std::optional<std::string>& unreadable);

}  // namespace morvane::report
