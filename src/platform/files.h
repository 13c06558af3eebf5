// Files in the working directory: the classic I/O error numbers and the one fatal I/O stop.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace morvane {

// The classic I/O error numbers, used as the program's exit code on a fatal stop.
enum class IoError : int {
  FileNotFound = 2,
  PathNotFound = 3,
  AccessDenied = 5,
  ReadFault = 100,   // read short or failed
  WriteFault = 101,  // write short or failed, disk full included
};

enum class IoDirection { Read, Write };

// The classic number for an errno value; faults not named otherwise count as read or write faults.
[[nodiscard]] IoError ClassicIoError(int errnoValue, IoDirection direction);

// Closes the graphics screen (so the message is seen), writes one line on standard error naming
// the file and the failure, and ends the program with the classic number as exit code.
[[noreturn]] void FatalIoStop(Platform& platform, std::string_view file, IoError error,
                              std::string_view reason);

// The same, with the reason and number taken from errno.
[[noreturn]] void FatalIoStopErrno(Platform& platform, std::string_view file, int errnoValue,
                                   IoDirection direction);

// A file descriptor that closes on every way out, fatal stops included.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  // Closes now; false with errno set when the close failed.
  [[nodiscard]] bool Close();

 private:
  int fd_;
};

// Writes all of data to fd; false with errno set (0 for a write that made no progress).
[[nodiscard]] bool WriteAll(int fd, std::string_view data);

// Flushes the working directory, so that a file just created or renamed there keeps its name
// through a power cut. Best effort: nothing is reported.
void SyncWorkingDirectory();

}  // namespace morvane
