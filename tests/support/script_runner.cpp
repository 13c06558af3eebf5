// Running the morvane-script binary from tests, and reading the event logs it writes.
// The child is started with fork and exec, its streams going to files in a private folder.
#include "support/script_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

namespace morvane::testing {

namespace fs = std::filesystem;

// Starts a program in a child process, collects what it leaves behind, and turns its event log
// into records that tests can compare. The Run functions differ in the binary and in whether a log
// is asked for; one shared function does the fork, the wait and the reading of the output files.
// The log readers build on each other: text is cut into lines, lines become events, and the
// narrower queries filter or convert those events. Each query parses the log text it is given
// afresh, so no state is kept between calls.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "morvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failure instead of throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

namespace {

// Child side: only async-signal-safe calls between fork and exec.
[[noreturn]] void ExecInChild(const char* dir, const char* outFile, const char* errFile,
                              char* const* argv) {
  // The directory changes before anything is opened or executed, so relative paths from here on
  // are resolved against dir.
  if (chdir(dir) != 0) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(outFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(errFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(127);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  execv(argv[0], argv);
  // Reached only when execv failed. _exit skips the exit handlers and stream buffers copied from
  // the parent, which would otherwise run or be written twice.
  _exit(127);
}

// Joins name and arguments as "text 20 100 Hi". The view points into joined, so it holds only
// until the caller's next call with the same string.
std::string_view AfterName(const EventLine& line, std::string& joined) {
  joined = line.name;
  if (!line.args.empty()) joined += ' ' + line.args;
  return joined;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Reads one decimal number at the front of s and drops it and the one blank after it.
template <typename Number>
bool TakeNumber(std::string_view& s, Number& value) {
  // "120 key 13" gives 120 and leaves "key 13". A number that ends the string is accepted too, but
  // "12x" fails with its digits already dropped, so callers give up the line on false.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{}) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  if (!s.empty()) {
    if (s.front() != ' ') return false;
    s.remove_prefix(1);
  }
  return true;
}

}  // namespace

namespace {

enum class EventLog { Added, Left };

// The scratch folder goes away on return, so everything wanted from it must be read into the
// result first.
ScriptRun Run(const fs::path& dir, const std::string& binary, const std::vector<std::string>& args,
              EventLog log) {
  const TempDir scratch;
  const std::string eventsFile = (scratch.path() / "events.log").string();
  const std::string outFile = (scratch.path() / "stdout").string();
  const std::string errFile = (scratch.path() / "stderr").string();
  const std::string workDir = fs::absolute(dir).string();

  std::vector<std::string> words{binary};
  words.insert(words.end(), args.begin(), args.end());
  if (log == EventLog::Added) {
    words.push_back("--events");
    words.push_back(eventsFile);
  }
  // These pointers lead into the strings of words, so words must be complete by now: a later
  // push_back could move them. The null entry ends the list for execv.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  // The child never returns from this call; only the parent goes on.
  if (child == 0) ExecInChild(workDir.c_str(), outFile.c_str(), errFile.c_str(), argv.data());

  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  int exitCode = 127;
  if (WIFEXITED(status)) exitCode = WEXITSTATUS(status);
  // An abort, signal 6, gives 134, as a shell would report it.
  if (WIFSIGNALED(status)) exitCode = 128 + WTERMSIG(status);
  // Without --events the log file is not created, and ReadFile gives an empty string for it.
  return ScriptRun{exitCode, ReadFile(eventsFile), ReadFile(outFile), ReadFile(errFile)};
}

}  // namespace

ScriptRun RunScript(const fs::path& dir, const std::vector<std::string>& args) {
  return Run(dir, MORVANE_SCRIPT_BINARY, args, EventLog::Added);
}

ScriptRun RunScriptUnlogged(const fs::path& dir, const std::vector<std::string>& args) {
  return Run(dir, MORVANE_SCRIPT_BINARY, args, EventLog::Left);
}

// A relative binary is looked up from dir, not from the test's own directory, because the child
// changes directory first.
ScriptRun RunBinary(const fs::path& dir, const fs::path& binary, const std::vector<std::string>& args) {
  return Run(dir, binary.string(), args, EventLog::Left);
}

ScriptRun RunKeys(const fs::path& dir, std::string_view keys) {
  return RunScript(dir, {"--keys", std::string(keys)});
}

// A final line end adds no empty line: "a\nb" and "a\nb\n" both give two lines. Empty lines in
// between are kept.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<EventLine> ParseEvents(std::string_view log) {
  std::vector<EventLine> events;
  for (const std::string& line : Lines(log)) {
    std::string_view rest = line;
    EventLine event;
    // A time with no name after it is refused as well. The failure is recorded without ending the
    // test, and the lines that follow are still parsed.
    if (!TakeNumber(rest, event.ms) || rest.empty()) {
      ADD_FAILURE() << "not an event line: \"" << line << "\"";
      continue;
    }
    // "120 text 20 100 Hi" gives the name "text" and the arguments "20 100 Hi"; "120 nosound" has
    // no blank left, so its arguments stay empty.
    const std::size_t blank = rest.find(' ');
    event.name = std::string(rest.substr(0, blank));
    if (blank != std::string_view::npos) event.args = std::string(rest.substr(blank + 1));
    events.push_back(std::move(event));
  }
  return events;
}

std::vector<EventLine> EventsNamed(std::string_view log, std::string_view name) {
  std::vector<EventLine> named;
  for (EventLine& event : ParseEvents(log)) {
    if (event.name == name) named.push_back(std::move(event));
  }
  return named;
}

std::vector<std::string> Untimed(std::string_view log) {
  std::vector<std::string> lines;
  std::string joined;
  for (const EventLine& event : ParseEvents(log)) lines.emplace_back(AfterName(event, joined));
  return lines;
}

std::optional<EventLine> FirstEvent(std::string_view log, std::string_view prefix) {
  std::string joined;
  for (EventLine& event : ParseEvents(log)) {
    // The prefix may end inside an argument: "text 20" also matches "text 200 5 Hi". End it with a
    // blank to match a whole number.
    if (StartsWith(AfterName(event, joined), prefix)) return std::move(event);
  }
  return std::nullopt;
}

int CountEvents(std::string_view log, std::string_view prefix) {
  int count = 0;
  std::string joined;
  for (const EventLine& event : ParseEvents(log)) {
    if (StartsWith(AfterName(event, joined), prefix)) ++count;
  }
  return count;
}

std::vector<TextEvent> TextEvents(std::string_view log) {
  std::vector<TextEvent> texts;
  for (const EventLine& event : EventsNamed(log, "text")) {
    // The string follows x, y and exactly one blank; it may itself hold blanks at either end.
    std::string_view rest = event.args;
    TextEvent text;
    text.ms = event.ms;
    // Found before TakeNumber shortens rest, because it is used as a position in the full
    // arguments. In "20 100  Must" it is 6, so the string starts at 7 and keeps its own leading
    // blank. With no second blank it is npos, and the event is refused.
    const std::size_t yEnd = rest.find(' ', rest.find(' ') + 1);
    if (!TakeNumber(rest, text.x) || !TakeNumber(rest, text.y) || yEnd == std::string_view::npos) {
      ADD_FAILURE() << "not a text event: \"" << event.args << "\"";
      continue;
    }
    text.text = std::string(std::string_view(event.args).substr(yEnd + 1));
    texts.push_back(std::move(text));
  }
  return texts;
}

std::vector<std::string> Texts(std::string_view log) {
  std::vector<std::string> strings;
  for (TextEvent& text : TextEvents(log)) strings.push_back(std::move(text.text));
  return strings;
}

std::optional<TextEvent> FindText(std::string_view log, std::string_view s) {
  for (TextEvent& text : TextEvents(log)) {
    // The whole string must be equal, blanks at either end included.
    if (text.text == s) return std::move(text);
  }
  return std::nullopt;
}

std::vector<int> Keys(std::string_view log) {
  std::vector<int> keys;
  // std::stoi throws when the arguments do not start with a number, which ends the test.
  for (const EventLine& event : EventsNamed(log, "key")) keys.push_back(std::stoi(event.args));
  return keys;
}

std::optional<int> LoggedExit(std::string_view log) {
  const std::vector<EventLine> events = ParseEvents(log);
  // Only the last event counts, so a run that was killed before logging its exit gives nothing.
  if (events.empty() || events.back().name != "exit") return std::nullopt;
  return std::stoi(events.back().args);
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened leaves the stream failed, so a fixture aimed at a missing
  // folder throws here.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace morvane::testing
