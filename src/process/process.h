// What the program makes sure of about its process before anything else runs.
#pragma once

namespace morvane {

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed, so that no file
// the program opens later can take one of their numbers (and receive the text meant for it),
// and ignores SIGPIPE, so that a write to a closed pipe fails like any other write instead of
// ending the program. Returns false when /dev/null cannot be opened.
[[nodiscard]] bool PrepareProcess();

}  // namespace morvane
