// A tiny in-process host for unit tests and fuzz targets: keys from a queue, a virtual clock,
// nothing shown or sounded, and every traced operation written down as "<name> <args>" with its
// virtual time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/platform.h"
#include "machine/program_exit.h"

namespace morvane::testing {

// Thrown by WaitKey when the test gave no more keys, so a wrong loop ends the test.
struct KeysExhausted {};

// The exit code of the scripted runner when its keys run out.
inline constexpr int kKeysEndedExit = 3;

// What WaitKey does once the keys run out.
enum class OutOfKeys {
  Fail,        // throws KeysExhausted
  EndProgram,  // ends the program with kKeysEndedExit, as the scripted runner does
};

struct DrawnText {
  int x, y;
  std::string text;
};

class FakeHost : public Host {
 public:
  std::optional<std::string> Prepare(StartStage) override { return std::nullopt; }
  void CloseScreen() override {}
  void WriteTextLine(std::string_view) override {}
  void Present(const Framebuffer&, const Palette&) override {}
  std::uint8_t WaitKey() override {
    if (keys.empty()) {
      if (outOfKeys == OutOfKeys::EndProgram) throw ProgramExit{kKeysEndedExit};
      throw KeysExhausted{};
    }
    const std::uint8_t key = keys.front();
    keys.pop_front();
    return key;
  }
  void ToneOn(int) override {}
  void ToneOff() override {}
  void SleepUntil(Millis deadline) override {
    if (deadline > now) now = deadline;
  }
  Millis Now() override { return now; }
  ClockReading LocalTime() override { return {}; }
  std::uint64_t Entropy() override { return 1; }
  void Trace(const TraceEvent& event) override {
    std::string line(EventName(event.kind));
    for (int i = 0; i < event.argCount; ++i) line.append(" ").append(std::to_string(event.args[i]));
    if (event.kind == TraceKind::Text) {
      line.append(" ").append(event.text);
      texts.push_back({event.args[0], event.args[1], std::string(event.text)});
      inks.push_back(event.ink);
    }
    events.push_back(line);
    times.push_back(now);
  }

  std::deque<std::uint8_t> keys;
  OutOfKeys outOfKeys = OutOfKeys::Fail;
  Millis now = 0;
  std::vector<std::string> events;
  std::vector<Millis> times;
  std::vector<DrawnText> texts;
  std::vector<TextInk> inks;  // the ink of each of the texts
};

// A platform over a FakeHost with the graphics screen up and blank; the log starts after that.
struct TestScreen {
  TestScreen() {
    int driver = 1, mode = 1;
    platform.InitGraph(driver, mode, "");
    host.events.clear();
    host.times.clear();
  }
  FakeHost host;
  Platform platform{host};
};

}  // namespace morvane::testing
