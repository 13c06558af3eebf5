// The record-file stem and its file names.
#include "record/record_stem.h"

#include "record/file_name_rules.h"

namespace morvane {

RecordStem StemOf(std::string_view scoreFileName) {
  RecordStem stem;
  stem.fill(' ');
  for (std::size_t i = 0; i < kStemLength && i < scoreFileName.size() && scoreFileName[i] != '.'; ++i) {
    stem[i] = scoreFileName[i];
  }
  return stem;
}

std::string WriterFileName(const RecordStem& stem) {
  std::size_t end = kStemLength;
  while (end > 0 && stem[end - 1] == ' ') --end;
  return std::string(stem.data(), end).append(kRecordExtension);
}

std::string ReaderFileName(const RecordStem& stem) {
  std::size_t end = 1;
  while (end < kStemLength && stem[end] != ' ') ++end;
  return std::string(stem.data(), end).append(kRecordExtension);
}

bool IsSafeStem(const RecordStem& stem) {
  // Every character looked at, with no early way out: each record line's stem is checked.
  bool safe = stem[0] != ' ';
  bool blanksSoFar = false;  // a blank has come, after which only blanks may
#pragma GCC unroll 8
  for (const char c : stem) {
    blanksSoFar |= c == ' ';
    safe &= blanksSoFar ? c == ' ' : IsAcceptedNameCharacter(c);
  }
  return safe;
}

}  // namespace morvane
