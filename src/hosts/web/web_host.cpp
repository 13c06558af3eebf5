// The browser behind the program; the page's side of each call is in web_host.js.
#include "hosts/web/web_host.h"

#include "hosts/web/dom_keys.h"
#include "files/files.h"
#include "hosts/web/opened_record.h"
#include "record/chain_file.h"

#include <emscripten.h>

#include <cmath>
#include <cstdlib>
#include <string>

extern "C" {
// Implemented in web_host.js.
void morvane_web_show_canvas();
void morvane_web_close_screen();
void morvane_web_text_line(const char* line);
void morvane_web_present(const std::uint8_t* pixels, const std::uint8_t* rgb);
void morvane_web_screen_text(const char* text);
void morvane_web_key_wait_begins();
void morvane_web_key_read(int code);
void morvane_web_wait_for_key();
void morvane_web_tone(int hz);
double morvane_web_now();
void morvane_web_local_time(int* fields);
void morvane_web_entropy(std::uint8_t* bytes, int count);
void morvane_web_finished(int code);
char* morvane_web_chain_check_due();
void morvane_web_chain_checked(const char* result);

// Called by the page for each keydown, with the DOM key name and the modifiers held (Shift 1,
// Ctrl 2, Alt 4, Meta 8). Returns 1 when the press is one of the program's, which the page then
// keeps from the browser, else 0; the key reaches the program only when `deliver` is not 0.
EMSCRIPTEN_KEEPALIVE int morvane_web_key_down(const char* name, int modifiers, int deliver) {
  using morvane::KeyModifiers;
  KeyModifiers held = KeyModifiers::None;
  if ((modifiers & 1) != 0) held = held | KeyModifiers::Shift;
  if ((modifiers & 2) != 0) held = held | KeyModifiers::Control;
  if ((modifiers & 4) != 0) held = held | KeyModifiers::Alt;
  const auto meta = (modifiers & 8) != 0 ? morvane::web::MetaKey::Held : morvane::web::MetaKey::Up;
  const morvane::web::DomKeyPress press = morvane::web::KeyFromDomKeyDown(name, held, meta);
  using Kind = morvane::web::DomKeyPress::Kind;
  if (press.kind == Kind::None) return 0;
  auto* host = morvane::web::WebHost::Running();
  if (deliver == 0 || host == nullptr) return 1;
  if (press.kind == Kind::Key) {
    host->Queue(press.key);
  } else if (auto key = morvane::KeyFromCharacter(press.character)) {
    host->Queue(*key);
  }
  return 1;
}

// The page's buttons: the record file in use, and the name an opened file is kept under.
// The text stays valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* morvane_web_record_file_name() {
  static std::string name;
  auto* host = morvane::web::WebHost::Running();
  name = host != nullptr && host->Names().current ? host->Names().current() : std::string();
  return name.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* morvane_web_record_name_for(const char* opened) {
  static std::string name;
  auto* host = morvane::web::WebHost::Running();
  name = host != nullptr && host->Names().forOpened ? host->Names().forOpened(opened)
                                                   : std::string();
  return name.c_str();
}

// How many trials were kept without their chain line since the program started, and the last
// such problem as "failed NAME.ESP.chain" (the chain could not be written) or "broken
// NAME.ESP.chain" (it does not continue its record), empty when none: for the page to tell the
// person. Valid until the next call.
EMSCRIPTEN_KEEPALIVE int morvane_web_chain_problems() {
  auto* host = morvane::web::WebHost::Running();
  return host != nullptr ? host->ChainProblems().count : 0;
}

EMSCRIPTEN_KEEPALIVE const char* morvane_web_chain_problem() {
  static std::string last;
  auto* host = morvane::web::WebHost::Running();
  last = host != nullptr ? host->ChainProblems().last : std::string();
  return last.c_str();
}

// The chain file kept beside the record file `record`. Valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* morvane_web_chain_file_name(const char* record) {
  static std::string name;
  name = morvane::ChainFileName(record);
  return name.c_str();
}

// What the file at `path` holds, read by the record layer before the page keeps it as a record:
// its lines, its record lines, the first other line and why it is none, one a line (see
// DescribeForPage). Valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* morvane_web_read_opened(const char* path) {
  static std::string reading;
  reading = morvane::web::DescribeForPage(morvane::web::ReadOpenedRecord(path));
  return reading.c_str();
}
}

namespace morvane::web {

WebHost* WebHost::running_ = nullptr;

WebHost::WebHost() : start_(morvane_web_now()) { running_ = this; }

WebHost::~WebHost() {
  if (running_ == this) running_ = nullptr;
}

std::optional<std::string> WebHost::Prepare(StartStage stage) {
  if (stage == StartStage::Graphics) morvane_web_show_canvas();
  return std::nullopt;
}

void WebHost::CloseScreen() {
  morvane_web_tone(0);
  morvane_web_close_screen();
}

void WebHost::WriteTextLine(std::string_view line) {
  const std::string text(line);
  morvane_web_text_line(text.c_str());
}

void WebHost::Present(const Framebuffer& screen, const Palette& palette) {
  std::uint8_t rgb[12];
  for (std::size_t i = 0; i < palette.size(); ++i) {
    rgb[i * 3] = palette[i].r;
    rgb[i * 3 + 1] = palette[i].g;
    rgb[i * 3 + 2] = palette[i].b;
  }
  morvane_web_present(screen.Pixels().data(), rgb);
  if (const std::optional<std::string> text = spoken_.Presented(screen)) {
    morvane_web_screen_text(text->c_str());
  }
}

namespace {

// The chain of a record the page has opened, checked when the page asks: on the program's own
// stack, where the browser's hashing can be awaited.
void CheckOpenedChainsForPage() {
  while (char* path = morvane_web_chain_check_due()) {
    std::string result;
    try {
      result = CheckOpenedChain(path);
    } catch (const IoFailure& failure) {
      result = "unreadable\n" + failure.reason;
    }
    std::free(path);
    morvane_web_chain_checked(result.c_str());
  }
}

}  // namespace

void WebHost::Trace(const TraceEvent& event) {
  if (event.kind == TraceKind::Chain) {
    ++chainProblems_.count;
    chainProblems_.last = std::string(event.text);
    return;
  }
  spoken_.Note(event);
}

std::uint8_t WebHost::WaitKey() {
  morvane_web_key_wait_begins();
  for (;;) {
    CheckOpenedChainsForPage();  // the page may wake the wait for this alone
    if (keys_.HasCode()) break;
    morvane_web_wait_for_key();
  }
  const std::uint8_t code = keys_.PopCode();
  morvane_web_key_read(code);
  return code;
}

void WebHost::ToneOn(int hz) { morvane_web_tone(hz > 0 ? hz : 0); }

void WebHost::ToneOff() { morvane_web_tone(0); }

void WebHost::SleepUntil(Millis deadline) {
  // The page's timers may wake a little early; sleep again for what is left.
  for (Millis left = deadline - Now(); left > 0; left = deadline - Now()) {
    emscripten_sleep(static_cast<unsigned>(left));
  }
}

Millis WebHost::Now() { return static_cast<Millis>(std::floor(morvane_web_now() - start_)); }

ClockReading WebHost::LocalTime() {
  int fields[8] = {};
  morvane_web_local_time(fields);
  ClockReading reading;
  reading.year = fields[0];
  reading.month = fields[1];
  reading.day = fields[2];
  reading.dayOfWeek = fields[3];
  reading.hour = fields[4];
  reading.minute = fields[5];
  reading.second = fields[6];
  reading.hundredths = fields[7];
  return reading;
}

std::uint64_t WebHost::Entropy() {
  std::uint8_t bytes[8] = {};
  morvane_web_entropy(bytes, sizeof bytes);
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
  return bits;
}

void WebHost::Finished(int code) { morvane_web_finished(code); }

void WebHost::Queue(ClassicKey key) { (void)keys_.Push(key); }

}  // namespace morvane::web
