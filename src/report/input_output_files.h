// Files for the command-line tools: what an input path names, folder listings, and outputs that
// appear whole or not at all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"

namespace morvane {

enum class InputKind { File, Folder };

// What a path names, or why it cannot be read; error names the reason as the system gives it.
struct InputProbe {
  bool ok = false;
  InputKind kind = InputKind::File;
  std::string error;
};
[[nodiscard]] InputProbe ProbeInput(const std::string& path);

// The names of the entries of `folder` that end in `suffix`, sorted by byte value, each joined
// to the folder's path; false with error set when the folder cannot be listed.
[[nodiscard]] bool ListFolder(const std::string& folder, std::string_view suffix,
                              std::vector<std::string>& paths, std::string& error);

// An output written to a temporary file beside its target and renamed over it by Commit, so
// that the target holds the old contents or the whole new ones. Dropped without Commit, the
// temporary file is removed. A target that is a character device or a pipe (/dev/null, a
// shell's pipe) is written straight into instead; any other kind of file is refused, so that
// nothing but a plain file or a new name is ever renamed over.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  [[nodiscard]] bool Open(const std::string& path, std::string& error);
  [[nodiscard]] bool Write(std::string_view data, std::string& error);
  [[nodiscard]] bool Commit(std::string& error);

 private:
  void Discard();

  FileHandle file_;
  std::string path_;
  bool stream_ = false;
  std::string temporary_;
};

// Writes all of data to standard output; false with error set.
[[nodiscard]] bool WriteStandardOutput(std::string_view data, std::string& error);

}  // namespace morvane
