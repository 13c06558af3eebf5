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

}  // namespace morvane
