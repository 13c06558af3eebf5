// Fuzz target for the whole program: the first 26 bytes are ESPPARAM.DAT, the rest are the keys
// typed. Every run ends through the program, writes only well-formed record lines, and only in
// its working directory, and never shows "nan" or "inf".
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "record/chain.h"
#include "settings/settings_file.h"
#include "shell/program.h"

namespace {

using morvane::fuzz::Broken;

constexpr std::size_t kMaxKeys = 300;

std::vector<std::string> FilesIn(const char* path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path);
  if (dir == nullptr) Broken("a directory cannot be listed");
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes what the last input left; the targets never make folders, so files are enough.
void Empty(const char* path) {
  for (const std::string& name : FilesIn(path)) {
    if (::unlink((std::string(path) + "/" + name).c_str()) != 0) Broken("a file cannot be removed");
  }
}

// One trial line: 43 printable characters, then CR LF.
bool WholeLines(const std::string& bytes) {
  if (bytes.size() % 45 != 0) return false;
  for (std::size_t at = 0; at < bytes.size(); at += 45) {
    for (std::size_t i = 0; i < 43; ++i) {
      if (bytes[at + i] < ' ' || bytes[at + i] > '~') return false;
    }
    if (bytes.compare(at + 43, 2, "\r\n") != 0) return false;
  }
  return true;
}

bool IsWord(std::string_view text, std::size_t at, std::size_t length) {
  const auto letter = [&](std::size_t i) { return std::isalpha(static_cast<unsigned char>(text[i])) != 0; };
  return (at == 0 || !letter(at - 1)) && (at + length == text.size() || !letter(at + length));
}

bool ShowsNotANumber(const std::string& texts) {
  std::string lower = texts;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string_view word : {"nan", "inf"}) {
    for (std::size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
      if (IsWord(lower, at, word.size())) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < morvane::kSettingsRecordSize) return 0;
  // The program runs in work/ inside the target's own folder, so a file written beside it shows.
  static const std::string parent = morvane::fuzz::EnterWorkDirectory();
  static const bool entered = [] {
    return ::mkdir("work", 0755) == 0 && ::chdir("work") == 0;
  }();
  if (!entered) Broken("no working directory");
  Empty(".");
  morvane::fuzz::WriteWholeFile(morvane::kSettingsFileName, data, morvane::kSettingsRecordSize);

  morvane::fuzz::QuietHost host;
  for (std::size_t i = morvane::kSettingsRecordSize; i < size && host.keys.size() < kMaxKeys; ++i) {
    host.keys.push_back(data[i]);
  }
  const int exitCode = morvane::RunProgram(host);
  if (exitCode != 0 && exitCode != morvane::fuzz::kKeysEnded) Broken("the program stopped on its own files");
  std::string texts;
  for (const morvane::testing::DrawnText& drawn : host.texts) texts += drawn.text + '\n';
  if (ShowsNotANumber(texts)) Broken("a number was shown as nan or inf");
  if (FilesIn(parent.c_str()).size() != 1) Broken("a file was written outside the working directory");

  for (const std::string& name : FilesIn(".")) {
    if (name == morvane::kSettingsFileName) {
      struct stat info {};
      if (::stat(name.c_str(), &info) != 0 || info.st_size != 26) Broken("ESPPARAM.DAT is not 26 bytes");
      continue;
    }
    // A record's chain file beside it has lines of its own, held by the chain's fuzz target.
    const std::string_view suffix = morvane::kChainFileSuffix;
    if (name.size() > suffix.size() && name.ends_with(suffix)) continue;
    std::ifstream in(name, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".ESP") != 0 || !WholeLines(bytes)) {
      std::fprintf(stderr, "file %s\n", name.c_str());
      Broken("a file other than whole trial lines was written");
    }
  }
  return 0;
}
