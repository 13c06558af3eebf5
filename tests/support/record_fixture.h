// Fixtures for the record and analysis tests: record lines as the test run writes them, record
// files, and a working folder of the test's own (in memory, or on the disk) for the in-process
// readers.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "files/file_system.h"
#include "files/memory_file_system.h"
#include "support/script_runner.h"

namespace morvane::testing {

// One 43-character trial line: target place, answer, the five place symbols and the elapsed
// seconds; the outcome follows from the first two, the rest is a fixed trial of 4 July 1993.
[[nodiscard]] inline std::string Record(int target, int answer, std::string_view placeSymbols,
                                        int elapsed, std::string_view stem = "NONAME") {
  char line[64];
  std::snprintf(line, sizeof line, "%d%d%c2%.5s11C1993- 7- 414: 5: 9%5d%-8.8s", target, answer,
                target == answer ? 'H' : 'M', std::string(placeSymbols).c_str(), elapsed,
                std::string(stem).c_str());
  return line;
}

// The lines joined, each ending in CR LF.
[[nodiscard]] inline std::string RecordFileText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// `attempts` lines of which the first `hits` are hits.
[[nodiscard]] inline std::string ScoreText(int attempts, int hits) {
  std::vector<std::string> lines;
  for (int i = 0; i < attempts; ++i) lines.push_back(Record(3, i < hits ? 3 : 4, "41523", 3));
  return RecordFileText(lines);
}

// Makes a temporary directory the working directory while the object lives.
class InTempDir {
 public:
  InTempDir() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~InTempDir() { std::filesystem::current_path(previous_); }
  InTempDir(const InTempDir&) = delete;
  InTempDir& operator=(const InTempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path previous_;
};

// A folder of the test's own on the disk while the object lives, for the readers that are given
// file names.
class FolderOnDisk {
 public:
  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }
  // Writes `contents` byte for byte as the file `name` in the folder, replacing any; its path.
  std::string Write(const std::string& name, const std::string& contents) const {
    const std::filesystem::path file = dir_.path() / name;
    std::ofstream(file, std::ios::binary) << contents;
    return file.string();
  }

 private:
  TempDir dir_;
};

// A working folder in memory under the file layer while the object lives: what the program's
// own logic reads and writes, with no folder on the disk and no change of directory.
class InMemoryFolder {
 public:
  MemoryFileSystem files;

 private:
  UseFileSystem use_{files};
};

}  // namespace morvane::testing
