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
  return std::string(stem.data(), end) + ".ESP";
}

std::string ReaderFileName(const RecordStem& stem) {
  std::size_t end = 1;
  while (end < kStemLength && stem[end] != ' ') ++end;
  return std::string(stem.data(), end) + ".ESP";
}

bool IsSafeStem(const RecordStem& stem) {
  std::size_t length = 0;
  while (length < kStemLength && stem[length] != ' ') {
    if (!IsAcceptedNameCharacter(stem[length])) return false;
    ++length;
  }
  if (length == 0) return false;
  for (std::size_t i = length; i < kStemLength; ++i) {
    if (stem[i] != ' ') return false;
  }
  return true;
}

}  // namespace morvane
