// SIGTERM, SIGINT and SIGHUP taken from a signalfd on a thread of their own, and a lost X
// display noted through the X library's exit hook; both reach the host as an exit code.
#include "hosts/sdl/stop_requests.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace morvane::sdl {
namespace {

constexpr int kSignalExitBase = 128;
constexpr int kDisplayLostExit = 1;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// The X library's own handler of a broken connection ends the process; this one returns, and
// the exit hook below is called next.
int KeepRunning(Display* /*display*/) { return 0; }

// Called by the X library once the connection is gone, in place of its exit(1). Returning
// leaves the connection marked broken, and later X calls return at once.
void OnDisplayLost(Display* /*display*/, void* requests) {
  static_cast<StopRequests*>(requests)->NoteDisplayLost();
}

}  // namespace

StopRequests::StopRequests() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signals_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  quit_ = ::eventfd(0, EFD_CLOEXEC);
  if (signals_ >= 0 && quit_ >= 0) watcher_ = std::thread([this] { TakeSignals(); });
}

StopRequests::~StopRequests() {
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    (void)::write(quit_, &one, sizeof one);
    watcher_.join();
  }
  if (signals_ >= 0) ::close(signals_);
  if (quit_ >= 0) ::close(quit_);
}

void StopRequests::WatchDisplayOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11) {
    return;
  }
  XSetIOErrorHandler(KeepRunning);
  XSetIOErrorExitHandler(info.info.x11.display, OnDisplayLost, this);
}

void StopRequests::NoteDisplayLost() {
  displayLost_.store(true);
}

std::optional<int> StopRequests::ExitCode() const {
  if (const int signal = signal_.load(); signal != 0) return kSignalExitBase + signal;
  if (displayLost_.load()) return kDisplayLostExit;
  return std::nullopt;
}

void StopRequests::TakeSignals() {
  pollfd waits[2] = {{signals_, POLLIN, 0}, {quit_, POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((waits[1].revents & POLLIN) != 0) return;
    if ((waits[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo taken{};
    if (::read(signals_, &taken, sizeof taken) != static_cast<ssize_t>(sizeof taken)) continue;
    int none = 0;
    signal_.compare_exchange_strong(none, static_cast<int>(taken.ssi_signo));
  }
}

}  // namespace morvane::sdl
