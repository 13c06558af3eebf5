// Requests from outside to end the program: SIGTERM, SIGINT and SIGHUP, and the loss of the X
// display. None ends the program where it stands; each becomes an exit code that the host
// throws at its next wait, so that an answered trial is still recorded on the way out.
// A request is only noted where it comes, never sent into SDL's queue from there: SDL would
// wake its wait over a connection of its own to the X server, and that connection breaking
// ends the process through the X library. The host's waits look at the requests instead.
#pragma once

#include <SDL.h>

#include <atomic>
#include <optional>
#include <thread>

namespace morvane::sdl {

class StopRequests {
 public:
  // Blocks the three signals in this thread and in every thread started after it (so this must
  // come before SDL starts any), and starts the thread that takes them from a signalfd.
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // Notes the loss of the window's X connection instead of letting the X library end the
  // process. Windows on other video drivers are left as they are.
  void WatchDisplayOf(SDL_Window* window);
  // Called on the thread whose X call found the connection gone: notes it.
  void NoteDisplayLost();

  // The exit code asked for: 128 + n for signal n (the first signal taken), else 1 for a lost
  // display; nothing while no request came.
  [[nodiscard]] std::optional<int> ExitCode() const;
  [[nodiscard]] bool DisplayLost() const { return displayLost_.load(); }

 private:
  void TakeSignals();

  int signals_ = -1;  // signalfd of the three signals
  int quit_ = -1;     // eventfd that ends the watcher thread
  std::atomic<int> signal_{0};
  std::atomic<bool> displayLost_{false};
  std::thread watcher_;
};

}  // namespace morvane::sdl
