// The record-file stem and the file names the writer and the readers form from it.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace morvane {

inline constexpr std::size_t kStemLength = 8;
// Ends every record file's name, after the stem.
inline constexpr std::string_view kRecordExtension = ".ESP";
using RecordStem = std::array<char, kStemLength>;

// The characters of scoreFileName before its first ".", at most 8, padded with blanks.
[[nodiscard]] RecordStem StemOf(std::string_view scoreFileName);

// The writer's name: the stem up to its last non-blank, then ".ESP".
[[nodiscard]] std::string WriterFileName(const RecordStem& stem);

// The readers' name: the first character, then the rest up to the first blank, then ".ESP".
[[nodiscard]] std::string ReaderFileName(const RecordStem& stem);

// True when the stem is one the name entry could have produced: 1 to 8 accepted characters,
// then blanks only. Any other stem (read from a settings file written elsewhere) is never used
// as a path, so nothing is read or written outside the working directory.
[[nodiscard]] bool IsSafeStem(const RecordStem& stem);

}  // namespace morvane
