// The study's HTTP transport: Boost.Beast over Boost.Asio, asynchronous, so an idle keep-alive
// connection costs a socket and a buffer, never a thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "server/api.h"

namespace morvane::server {

inline constexpr std::size_t kBodyLimit = 4096;

struct ServerOptions {
  // A connection with no request begun is closed after `idleTimeout`; a request begun must be
  // read whole within `requestTimeout`, so a slow sender cannot hold a connection.
  std::chrono::milliseconds idleTimeout{60000};
  std::chrono::milliseconds requestTimeout{10000};
  int threads = 2;
  // SIGTERM and SIGINT stop the server as Stop does, from its construction on: one that comes
  // before Run (while the server announces itself, say) stops it as soon as it runs.
  bool stopOnSignals = false;
};

class HttpServer {
 public:
  HttpServer(Api& api, ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the address ("127.0.0.1", port 0 for any free one). False with the reason in `fault`.
  [[nodiscard]] bool Listen(const std::string& host, std::uint16_t port, std::string& fault);
  // Serves HTTPS with the PEM certificate chain and its private key. False with the reason in
  // `fault` when they cannot be read or do not belong together. Before Run.
  [[nodiscard]] bool UseTls(const std::string& certificate, const std::string& key,
                            std::string& fault);
  [[nodiscard]] bool Tls() const;
  // The port bound.
  [[nodiscard]] std::uint16_t Port() const;

  // Serves until Stop, on the options' threads and the calling one; returns once every request
  // in flight has been answered.
  void Run();
  // Takes no new connection, closes the idle ones, and lets the requests in flight finish.
  // Safe from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::server
