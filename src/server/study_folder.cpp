// The admin token's file: created with mode 0600 and flushed, read back on later starts.
#include "server/study_folder.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "files/files.h"
#include "study/dealing.h"

namespace morvane::server {

// Returns true with `token` set, or false with the reason in `fault`. The first start draws a
// token, and later starts read the same one back.
bool AdminToken(const std::string& folder, std::string& token, std::string& fault) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) {
    fault = "cannot make the folder " + folder + (error ? ": " + error.message() : "");
    return false;
  }
  const std::string path = folder + "/admin.token";
  Opened opened = OpenToRead(path, Links::Refuse);
  // Only a missing file leads to a new token. Other failures to open are reported below, so an
  // existing file is not replaced.
  if (!opened.ok() && opened.kind() == FailureKind::NotFound) {
    token = study::DrawTokenHex();
    Opened created = CreateNew(path, 0600);
    FileHandle& file = created.file();
    // The order matters: the token is written, flushed and closed before it is handed out.
    if (!created.ok() || !WriteAll(file, token + "\n").ok() || !SyncFile(file).ok() ||
        !file.Close().ok()) {
      fault = "cannot write " + path;
      return false;
    }
    return true;
  }
  if (!opened.ok()) {
    fault = "cannot read " + path;
    return false;
  }
  const fs::perms perms = fs::status(path, error).permissions();
  // Refuses a file with a permission bit set for group or others: 0640 fails, 0600 passes.
  if (error || (perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
    fault = path + " may be read by others than its owner: give it mode 0600";
    return false;
  }
  // Larger than 64 digits and a line ending, so an overlong token shows up in the length check.
  std::array<char, 128> text{};
  std::size_t got = 0;
  if (!ReadSome(opened.file(), text, got).ok()) {
    fault = "cannot read " + path;
    return false;
  }
  token.assign(text.data(), got);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (token.size() != 64) {
    fault = path + " does not hold a token of 64 hex digits";
    return false;
  }
  return true;
}

}  // namespace morvane::server
