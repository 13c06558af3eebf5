// Running the morvane-script binary from tests, and reading the event logs it writes.
// Screen tests use these to drive whole sessions by key script and check what was drawn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::testing {

// A fresh empty directory under /tmp, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ScriptRun {
  int exitCode;
  std::string events;  // the whole event log
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs morvane-script with `args` in `dir` (as its working directory), adding --events to a
// file of its own outside `dir`. Returns the exit code (128 + signal when killed, 127 when the
// binary could not be started), the event log and both output streams. No shell is involved.
[[nodiscard]] ScriptRun RunScript(const std::filesystem::path& dir,
                                  const std::vector<std::string>& args);

// The same without the added --events, for checking the runner's own handling of its options;
// `events` is then empty.
[[nodiscard]] ScriptRun RunScriptUnlogged(const std::filesystem::path& dir,
                                          const std::vector<std::string>& args);

// Any other program at `binary` (a path) run the same way, without an event log.
[[nodiscard]] ScriptRun RunBinary(const std::filesystem::path& dir, const std::filesystem::path& binary,
                                  const std::vector<std::string>& args);

// The same, with only a key script: RunScript(dir, {"--keys", keys}).
[[nodiscard]] ScriptRun RunKeys(const std::filesystem::path& dir, std::string_view keys);

// One line of an event log: `<ms> <name>` and, after one blank, the arguments kept exactly.
struct EventLine {
  std::int64_t ms = 0;
  std::string name;
  std::string args;
  friend bool operator==(const EventLine&, const EventLine&) = default;
};

// A `text` event: where the text was drawn and the string exactly as drawn.
struct TextEvent {
  std::int64_t ms = 0;
  int x = 0, y = 0;
  std::string text;
  friend bool operator==(const TextEvent&, const TextEvent&) = default;
};

// The log split into lines, without the line ends.
[[nodiscard]] std::vector<std::string> Lines(std::string_view text);

// Every line of the log, parsed. A line that is not `<ms> <name>...` asserts in the test.
[[nodiscard]] std::vector<EventLine> ParseEvents(std::string_view log);

// The events of one name (`key`, `put`, `sound`, ...), in order.
[[nodiscard]] std::vector<EventLine> EventsNamed(std::string_view log, std::string_view name);

// The log without the times: each line as `<name> <args>`, handy for comparing sequences.
[[nodiscard]] std::vector<std::string> Untimed(std::string_view log);

// The first event whose `<name> <args>` starts with `prefix`, if any.
[[nodiscard]] std::optional<EventLine> FirstEvent(std::string_view log, std::string_view prefix);

// How many events have `<name> <args>` starting with `prefix`.
[[nodiscard]] int CountEvents(std::string_view log, std::string_view prefix);

// The `text` events as records, and just their strings.
[[nodiscard]] std::vector<TextEvent> TextEvents(std::string_view log);
[[nodiscard]] std::vector<std::string> Texts(std::string_view log);

// The first `text` event drawing exactly `s`, if any.
[[nodiscard]] std::optional<TextEvent> FindText(std::string_view log, std::string_view s);

// The key codes read, in order.
[[nodiscard]] std::vector<int> Keys(std::string_view log);

// The code on the final `exit` line, or nothing when the log does not end with one.
[[nodiscard]] std::optional<int> LoggedExit(std::string_view log);

// Small file helpers for fixtures: the whole file as bytes (empty when missing), and a write
// that replaces the file.
[[nodiscard]] std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace morvane::testing
