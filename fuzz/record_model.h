// A plain model of how the analyses read a record file, written from the line layout alone:
// the fuzz targets hold the readers' counts against it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::fuzz {

// The lines as the screens see them: the text up to its first character 26, split after each
// LF (a last line without one counts, an empty rest does not); each line is its characters
// before the first CR or LF, cut to 43 and padded with blanks.
inline std::vector<std::string> ModelLines(std::string_view file) {
  file = file.substr(0, file.find('\x1a'));
  std::vector<std::string> lines;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    std::string_view whole = file.substr(0, end);
    file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
    whole = whole.substr(0, whole.find('\r'));
    std::string line(whole.substr(0, 43));
    line.resize(43, ' ');
    lines.push_back(line);
  }
  return lines;
}

// A line as the report reads it, past every character 26: split after each LF (a last line
// without one counts unless it holds nothing but characters 26). It stands after the mark when
// a character 26 comes before its first other byte; it ends in CR LF when, its leading
// characters 26 passed, its only CR or character 26 is a CR just before its LF.
struct ModelWholeLine {
  bool afterMark = false;
  bool crLf = false;
};

inline std::vector<ModelWholeLine> ModelWholeLines(std::string_view file) {
  std::vector<ModelWholeLine> lines;
  bool markSeen = false;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    std::string_view whole = file.substr(0, end);
    file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
    const std::size_t text = whole.find_first_not_of('\x1a');
    if (text == std::string_view::npos && end == std::string_view::npos) break;
    // The marks the line starts with: all of it when it holds nothing else (an empty line none).
    const std::size_t leadingMarks = text == std::string_view::npos ? whole.size() : text;
    ModelWholeLine line;
    line.afterMark = markSeen || leadingMarks > 0;
    whole.remove_prefix(leadingMarks);
    const std::size_t stop = whole.find_first_of("\r\x1a");
    line.crLf = end != std::string_view::npos && stop != std::string_view::npos &&
                stop + 1 == whole.size() && whole[stop] == '\r';
    markSeen = markSeen || leadingMarks > 0 || whole.find('\x1a') != std::string_view::npos;
    lines.push_back(line);
  }
  return lines;
}

// Column `c` (from 1) of a model line.
inline char ModelColumn(const std::string& line, std::size_t c) { return line[c - 1]; }

// The elapsed time: the non-blank characters of columns 31 to 35 as a decimal number with at
// most one point; 0 when they form none.
inline double ModelElapsed(const std::string& line) {
  std::string text;
  int points = 0, digits = 0;
  for (std::size_t c = 31; c <= 35; ++c) {
    const char ch = ModelColumn(line, c);
    if (ch == ' ') continue;
    if (ch == '.') {
      ++points;
    } else if (ch >= '0' && ch <= '9') {
      ++digits;
    } else {
      return 0;
    }
    text += ch;
  }
  if (digits == 0 || points > 1) return 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() ? value : 0;
}

struct ModelCounts {
  std::array<std::uint32_t, 5> symbolHits{}, placeHits{}, symbolTrials{}, placeTrials{};
  std::uint32_t shortHits = 0, longHits = 0, shortTrials = 0, longTrials = 0;
  std::uint32_t hits = 0, attempts = 0;
};

// 1..5 for "1".."5", else 0.
inline int ModelDigit(char c) { return c >= '1' && c <= '5' ? c - '0' : 0; }

inline ModelCounts CountModel(std::string_view file) {
  const std::vector<std::string> lines = ModelLines(file);
  ModelCounts counts;
  double sum = 0;
  for (const std::string& line : lines) {
    const bool hit = ModelColumn(line, 3) == 'H';
    const int target = ModelDigit(ModelColumn(line, 1));
    const int answer = ModelDigit(ModelColumn(line, 2));
    const int answered = answer != 0 ? ModelDigit(ModelColumn(line, 4 + answer)) : 0;
    const int targeted = target != 0 ? ModelDigit(ModelColumn(line, 4 + target)) : 0;
    if (hit) ++counts.hits;
    ++counts.attempts;
    // A hit is a symbol's only when the answered place shows it too.
    if (hit && targeted != 0 && targeted == answered) ++counts.symbolHits[targeted - 1];
    if (hit && answer != 0) ++counts.placeHits[answer - 1];
    if (answered != 0) ++counts.symbolTrials[answered - 1];
    if (answer != 0) ++counts.placeTrials[answer - 1];
    sum += ModelElapsed(line);
  }
  const double threshold =
      lines.empty() ? 0 : sum / static_cast<double>(lines.size()) / 2;
  for (const std::string& line : lines) {
    const bool hit = ModelColumn(line, 3) == 'H';
    if (ModelElapsed(line) <= threshold) {
      ++counts.shortTrials;
      if (hit) ++counts.shortHits;
    } else {
      ++counts.longTrials;
      if (hit) ++counts.longHits;
    }
  }
  return counts;
}

}  // namespace morvane::fuzz
