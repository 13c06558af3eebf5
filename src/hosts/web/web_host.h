// The browser behind the program: a canvas for the screen, the page's keyboard events, Web Audio
// for the speaker, and the browser's clocks and random source. Blocking waits are emscripten's
// ASYNCIFY sleeps, so the screens run unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "machine/classic_keys.h"
#include "hosts/web/spoken_screen.h"
#include "machine/host.h"

namespace morvane::web {

// What the page's buttons ask about the record files, answered by the program's side, which
// knows the settings file and the file-name rules.
struct RecordFileNames {
  // The record file the program writes now.
  std::function<std::string()> current;
  // The name a file opened from the person's disk is kept under, or "" when its name is not
  // one the program could have given a record file.
  std::function<std::string(std::string_view)> forOpened;
};

class WebHost final : public Host {
 public:
  WebHost();
  ~WebHost() override;
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // The page draws and hears nothing for the driver and fonts; Graphics shows the canvas.
  [[nodiscard]] std::optional<std::string> Prepare(StartStage stage) override;
  void CloseScreen() override;
  // The page's text screen, a plain text block in place of the canvas.
  void WriteTextLine(std::string_view line) override;
  // Shows the screen, and hands the page the screen's text for its live region when it changed.
  void Present(const Framebuffer& screen, const Palette& palette) override;
  // Sleeps until the page hands over a key.
  [[nodiscard]] std::uint8_t WaitKey() override;
  void ToneOn(int hz) override;
  void ToneOff() override;
  // Sleeps to the deadline; keys typed meanwhile wait in the buffer.
  void SleepUntil(Millis deadline) override;
  [[nodiscard]] Millis Now() override;
  [[nodiscard]] ClockReading LocalTime() override;
  [[nodiscard]] std::uint64_t Entropy() override;
  // Follows what is drawn, so that the screen's text can be read out, and counts the trials
  // kept without their chain line.
  void Trace(const TraceEvent& event) override;

  // Trials kept without their chain line so far, and how the last one's went wrong.
  struct ChainProblemsSeen {
    int count = 0;
    std::string last;  // "failed NAME.ESP.chain" or "broken NAME.ESP.chain"
  };
  [[nodiscard]] const ChainProblemsSeen& ChainProblems() const { return chainProblems_; }

  // Answers the page's buttons from now on.
  void SetRecordFileNames(RecordFileNames names) { names_ = std::move(names); }
  [[nodiscard]] const RecordFileNames& Names() const { return names_; }

  // Tells the page that the program has ended with `code`: keys are no longer taken.
  void Finished(int code);

  // A typed key from the page; dropped when the 15-key buffer is full.
  void Queue(ClassicKey key);

  // The host the page's key events go to while the program runs; none before or after.
  [[nodiscard]] static WebHost* Running() { return running_; }

 private:
  static WebHost* running_;
  double start_;  // the page clock's reading when the host was made, in milliseconds
  KeyBuffer keys_;
  RecordFileNames names_;
  SpokenScreen spoken_;
  ChainProblemsSeen chainProblems_;
};

}  // namespace morvane::web
