// What every fuzz target shares: a host that draws nowhere and waits for nothing, a private
// working directory, and whole-file writes of the input.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fake_host.h"

namespace morvane::fuzz {

// The exit code when the keys run out, as the scripted runner gives it.
inline constexpr int kKeysEnded = testing::kKeysEndedExit;

// The unit tests' host, ending the program as the scripted runner would when the keys run out.
struct QuietHost : testing::FakeHost {
  QuietHost() { outOfKeys = testing::OutOfKeys::EndProgram; }
};

// Makes a fresh directory under the temporary folder the working directory, once per process;
// the files a target writes there are its input files. Returns its path.
inline const std::string& EnterWorkDirectory() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/morvane-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
      std::perror("morvane fuzz: cannot make a working directory");
      std::abort();
    }
    return pattern;
  }();
  return path;
}

// Replaces `name` in the working directory with exactly `size` bytes of `data`.
inline void WriteWholeFile(const char* name, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Stops the run with a message, so a broken property is a finding like a crash.
[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "morvane fuzz: property broken: %s\n", what);
  std::abort();
}

}  // namespace morvane::fuzz
