// One RFC 4180 row per counted trial, with names instead of codes.
#include <cassert>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "report/formats.h"

namespace morvane::report {
namespace {

constexpr const char* kColourNames[] = {"red", "blue", "black"};
constexpr const char* kModeNames[] = {"all", "hit", "miss", "none"};

// A field quoted when it holds a comma, a quote or a line end; quotes doubled.
void AppendField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (const char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// `value` in the `width` characters from `at`, zeros in front (what %0*d writes; a date or time
// read from a record line fits its width). Every run and every CSV row writes a date and a time.
void PutPadded(std::string& text, std::size_t at, std::size_t width, unsigned value) {
  assert(value < std::pow(10.0, static_cast<double>(width)));
  for (std::size_t i = width; i-- > 0; value /= 10) {
    text[at + i] = static_cast<char>('0' + value % 10);
  }
}

}  // namespace

const char* SymbolName(int symbol) {
  constexpr const char* kNames[] = {"clef", "heart", "yin-yang", "clover", "diamond"};
  return kNames[symbol - 1];
}

std::string DateText(const TrialDate& date) {
  std::string text = "0000-00-00";
  PutPadded(text, 0, 4, date.year);
  PutPadded(text, 5, 2, date.month);
  PutPadded(text, 8, 2, date.day);
  return text;
}

std::string TimeText(const TrialClock& time) {
  std::string text = "00:00:00";
  PutPadded(text, 0, 2, time.hour);
  PutPadded(text, 3, 2, time.minute);
  PutPadded(text, 6, 2, time.second);
  return text;
}

std::string CsvHeader() {
  return "file,line,run,trial_in_run,date,start,elapsed_seconds,type,target_place,answer,hit,"
         "target_symbol,answer_symbol,place_symbols,colour,sound,visual,stem\r\n";
}

std::string CsvRow(const TrialRow& row) {
  const TrialRecord& t = row.trial;
  std::string out;
  out.reserve(160);
  AppendField(out, row.input.file);
  std::string places;
  for (int place = 0; place < 5; ++place) {
    if (place > 0) places.push_back(' ');
    places += SymbolName(t.placeSymbols[place]);
  }
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, ",%llu,%llu,%u,", static_cast<unsigned long long>(row.line),
                static_cast<unsigned long long>(row.run), row.trialInRun);
  out += numbers;
  out += DateText(t.trialDate);
  out.push_back(',');
  out += TimeText(t.startTime);
  std::snprintf(numbers, sizeof numbers, ",%d,%c,%d,%d,%d,", t.elapsedSeconds, CodeOf(t.testType),
                t.targetPlace, t.answer, t.outcome == Outcome::Hit ? 1 : 0);
  out += numbers;
  out += SymbolName(t.TargetSymbol());
  out.push_back(',');
  out += SymbolName(t.AnswerSymbol());
  out.push_back(',');
  out += places;
  out.push_back(',');
  // The settings know three colours; a record written elsewhere may carry another code.
  if (const int colour = NumberOfCode(t.colourCode, std::size(kColourNames)); colour != 0) {
    out += kColourNames[static_cast<std::size_t>(colour - 1)];
  } else {
    AppendField(out, std::string_view(&t.colourCode, 1));
  }
  out.push_back(',');
  out += kModeNames[static_cast<std::size_t>(t.soundMode - 1)];
  out.push_back(',');
  out += kModeNames[static_cast<std::size_t>(t.visualMode - 1)];
  out.push_back(',');
  AppendField(out, StemText(t));
  out += "\r\n";
  return out;
}

}  // namespace morvane::report
