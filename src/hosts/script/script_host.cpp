// The scripted host: key script in; event log, text-screen lines and PNG pictures out.
// Time is a counter of virtual milliseconds that only sleeps and scripted pauses move.
#include "hosts/script/script_host.h"

#include <array>
#include <cstdio>

#include "hosts/script/png_writer.h"
#include "machine/program_exit.h"

namespace morvane::script {
namespace {

using namespace std::chrono;

// Plays the machine for a program under script: it supplies keys, time and entropy, and records
// what the program shows and reports. Present only keeps the latest picture; WaitKey writes it as
// a frame and then works through the script's steps, and Advance moves the clock. Log lines and
// the local time are both derived from that one clock, so nothing here depends on how fast the
// real machine runs. When the steps run out, WaitKey leaves by throwing ProgramExit.
struct StageName {
  StartStage stage;
  std::string_view name;
  std::string_view refusal;
};

// Read in two directions: ParseStage goes from the name to the stage, Prepare from the stage to
// its refusal text. A new stage needs a row here, or Prepare lets it pass even when it was chosen
// to fail.
constexpr std::array<StageName, 3> kStages = {{
    {StartStage::Driver, "driver", "Graphics driver not available"},
    {StartStage::Font, "font", "Font file not found"},
    {StartStage::Graphics, "graphics", "Graphics hardware not detected"},
}};

// Reads exactly `width` decimal digits at `at`.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t width) {
  // Nothing here checks the length of the text; ParseClock does so before calling.
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// splitmix64: every seed, 0 included, gives a well-mixed stream.
std::uint64_t NextEntropy(std::uint64_t& state) {
  // Only the added step stays in the state; the mixing works on the copy z. The step is odd, so
  // the state passes through all 2^64 values before it repeats.
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

std::optional<CivilTime> ParseClock(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  // This must come first, as the loop below and Digits index the text by the positions of the
  // shape.
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] != 'd' && text[i] != kShape[i]) return std::nullopt;
  }
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const year_month_day date{std::chrono::year{*year},
                            std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // The shape lets through dates such as 2000-02-30 and month 13; ok() refuses them. A leap
  // second, written as 60, is refused too.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second};
}

std::optional<StartStage> ParseStage(std::string_view text) {
  for (const StageName& stage : kStages) {
    if (stage.name == text) return stage.stage;
  }
  return std::nullopt;
}

// An event named key with the one argument 49, at 1200 ms, becomes "1200 key 49". Text goes last,
// so it may hold spaces without blurring the numbers before it.
std::string FormatEvent(Millis at, const TraceEvent& event) {
  std::string line = std::to_string(at);
  line += ' ';
  line += EventName(event.kind);
  for (int i = 0; i < event.argCount; ++i) {
    line += ' ';
    line += std::to_string(event.args[i]);
  }
  if (event.kind == TraceKind::Text || event.kind == TraceKind::TextScreen ||
      event.kind == TraceKind::Chain) {
    line += ' ';
    line += event.text;
  }
  return line;
}

// The seed is read from the member, because the parameter has been moved from by then. A null
// events stream means no log; the streams are not copied and must outlive the host.
ScriptHost::ScriptHost(ScriptOptions options, std::ostream* events, std::ostream& textScreen,
                       std::ostream& diagnostics)
    : options_(std::move(options)),
      events_(events),
      textScreen_(textScreen),
      diagnostics_(diagnostics),
      entropyState_(options_.seed) {}

std::optional<std::string> ScriptHost::Prepare(StartStage stage) {
  // With no stage chosen to fail the optional is empty and differs from every stage, so all of
  // them succeed.
  if (options_.fail != stage) return std::nullopt;
  for (const StageName& known : kStages) {
    if (known.stage == stage) return std::string(known.refusal);
  }
  return std::nullopt;
}

// Only the frames stop, until the next Present. The last picture is kept, so a screenshot can
// still be written afterwards.
void ScriptHost::CloseScreen() { graphicsShown_ = false; }

void ScriptHost::WriteTextLine(std::string_view line) { textScreen_ << line << '\n'; }

void ScriptHost::Present(const Framebuffer& screen, const Palette& palette) {
  lastScreen_ = screen;
  lastPalette_ = palette;
  graphicsShown_ = true;
}

// One frame belongs to one call, however many pauses the script has before the key. With the clock
// at 100, the steps {wait:10}{wait:20}x move it to 130 and return x, and the frame shows the
// screen from before the pauses.
std::uint8_t ScriptHost::WaitKey() {
  WriteFrame();
  // Keep what has happened so far, should the program never come back from this wait.
  if (events_ != nullptr) events_->flush();
  while (nextStep_ < options_.keys.size()) {
    const KeyStep& step = options_.keys[nextStep_++];
    if (step.kind == KeyStep::Kind::Key) return step.code;
    Advance(now_ + step.waitMs);
  }
  diagnostics_ << "key script ended\n";
  throw ProgramExit{3};
}

void ScriptHost::SleepUntil(Millis deadline) {
  // A deadline already past changes nothing, so the clock cannot run backwards.
  if (deadline > now_) Advance(deadline);
}

void ScriptHost::Advance(Millis to) {
  // What stands on the screen during a wait is what was presented before it.
  if (options_.screenshotAt && !heldScreen_ && to >= *options_.screenshotAt) {
    heldScreen_ = lastScreen_;
    heldPalette_ = lastPalette_;
  }
  now_ = to;
}

Millis ScriptHost::Now() { return now_; }

ClockReading ScriptHost::LocalTime() {
  // With a start of 12:00:00 and the counter at 1234, the reading is 12:00:01 and 23 hundredths,
  // the last digit being cut off. Adding to a full date carries midnight, month ends and leap
  // days.
  const sys_time<milliseconds> at = options_.clock + milliseconds{now_};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  ClockReading reading;
  reading.year = static_cast<int>(date.year());
  reading.month = static_cast<int>(static_cast<unsigned>(date.month()));
  reading.day = static_cast<int>(static_cast<unsigned>(date.day()));
  // Counts from Sunday as 0 to Saturday as 6.
  reading.dayOfWeek = static_cast<int>(weekday{day}.c_encoding());
  reading.hour = static_cast<int>(time.hours().count());
  reading.minute = static_cast<int>(time.minutes().count());
  reading.second = static_cast<int>(time.seconds().count());
  reading.hundredths = static_cast<int>(time.subseconds().count() / 10);
  return reading;
}

std::uint64_t ScriptHost::Entropy() { return NextEntropy(entropyState_); }

void ScriptHost::Trace(const TraceEvent& event) { Log(event); }

void ScriptHost::LogExit(int code) {
  if (events_ == nullptr) return;
  *events_ << now_ << " exit " << code << '\n';
  events_->flush();
}

void ScriptHost::LogStudy(std::string_view words) {
  if (events_ == nullptr) return;
  *events_ << now_ << " study " << words << '\n';
  events_->flush();
}

bool ScriptHost::WriteScreenshot(const std::filesystem::path& file) const {
  // If the run ended before the asked time, nothing was held and the last picture is written
  // instead.
  if (heldScreen_) return WritePng(file, *heldScreen_, heldPalette_);
  return WritePng(file, lastScreen_, lastPalette_);
}

void ScriptHost::Log(const TraceEvent& event) {
  // Not flushed here; WaitKey, LogExit and LogStudy push the buffered lines out.
  if (events_ != nullptr) *events_ << FormatEvent(now_, event) << '\n';
}

void ScriptHost::WriteFrame() {
  if (!options_.framesDir || !graphicsShown_) return;
  std::array<char, 16> name{};
  std::snprintf(name.data(), name.size(), "%04d.png", framesWritten_ + 1);
  const std::filesystem::path file = *options_.framesDir / name.data();
  if (!WritePng(file, lastScreen_, lastPalette_)) {
    // Only the first failure is reported, and framesOk_ then stays false for the rest of the run.
    if (framesOk_) diagnostics_ << "morvane-script: cannot write frame " << file.string() << '\n';
    framesOk_ = false;
  }
  // Counts failed frames too, so a file's number still tells which wait it belongs to.
  ++framesWritten_;
}

}  // namespace morvane::script
