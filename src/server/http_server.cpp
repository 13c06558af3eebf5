// Sessions over Beast: an idle wait for a request's first bytes, a bounded read of the request,
// the API's answer posted back to the connection's strand, then keep-alive or close.
#include "server/http_server.h"

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace morvane::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t kHeaderLimit = 8192;

// A connection as the server's stop sees it.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // On stopping: an idle connection closes now, a busy one after its answer.
  virtual void CloseIfIdle() = 0;
};

// What every session shares: the API, the options, the stop flag and the live sessions.
struct Shared {
  Api& api;
  ServerOptions options;
  std::atomic<bool> stopping{false};
  std::mutex sessionsMutex;
  std::list<std::weak_ptr<SessionBase>> sessions;
};

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One connection over plain TCP or over TLS (after its handshake, under the request time).
template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  template <class... Tls>
  Session(tcp::socket socket, Shared& shared, Tls&... tls)
      : stream_(std::move(socket), tls...), shared_(shared) {
    beast::error_code error;
    const auto endpoint = Lowest().socket().remote_endpoint(error);
    if (!error) address_ = endpoint.address().to_string();
  }

  void Start(std::list<std::weak_ptr<SessionBase>>::iterator place) {
    place_ = place;
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls) {
        self->Lowest().expires_after(self->shared_.options.requestTimeout);
        self->stream_.async_handshake(asio::ssl::stream_base::server,
                                      [self](beast::error_code error) {
                                        if (error) return self->Close();
                                        self->WaitForRequest();
                                      });
      } else {
        self->WaitForRequest();
      }
    });
  }

  ~Session() override {
    std::lock_guard lock(shared_.sessionsMutex);
    shared_.sessions.erase(place_);
  }

  void CloseIfIdle() override {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->busy_) return;
      if (self->streaming_) return self->Close();
      // The wait for a request is cancelled, never cut by closing the socket: its read may
      // have taken a request already, with the handler still to run, and that request must be
      // answered (as the last on this connection), not stored unanswered.
      self->Lowest().cancel();
    });
  }

 private:
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  void WaitForRequest() {
    busy_ = false;
    if (shared_.stopping) return Close();
    if (buffer_.size() > 0) return ReadRequest();
    Lowest().expires_after(shared_.options.idleTimeout);
    stream_.async_read_some(buffer_.prepare(kHeaderLimit),
                            [self = this->shared_from_this()](beast::error_code error, std::size_t got) {
                              if (error) return self->Close();
                              self->buffer_.commit(got);
                              self->ReadRequest();
                            });
  }

  void ReadRequest() {
    busy_ = true;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    Lowest().expires_after(shared_.options.requestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       self->OnRead(error);
                     });
  }

  void OnRead(beast::error_code error) {
    if (error == http::error::body_limit) {
      return Answer(ErrorResponse(413, "The request's body is over 4 KiB."), 11, false);
    }
    if (error == http::error::header_limit) {
      return Answer(ErrorResponse(431, "The request's header is over 8 KiB."), 11, false);
    }
    if (error == beast::error::timeout || error == http::error::end_of_stream ||
        error == asio::error::eof || error == asio::error::operation_aborted ||
        error == asio::error::connection_reset) {
      return Close();
    }
    if (error) return Answer(ErrorResponse(400, "That is not an HTTP request."), 11, false);
    Lowest().expires_never();
    const auto& message = parser_->get();
    ApiRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.authorization = std::string(message[http::field::authorization]);
    request.body = message.body();
    request.address = address_;
    const unsigned version = message.version();
    const bool keepAlive = message.keep_alive();
    const bool head = message.method() == http::verb::head;
    // The store answers on its own thread: the work guard keeps the server running until then.
    auto guard = asio::make_work_guard(stream_.get_executor());
    shared_.api.Handle(request, [self = this->shared_from_this(), version, keepAlive, head,
                                 guard = std::move(guard)](ApiResponse response) mutable {
      // The session moves on into the handler: whatever thread answered keeps no hold on it.
      const auto executor = self->stream_.get_executor();
      asio::post(executor, [self = std::move(self), version, keepAlive, head,
                            response = std::move(response)]() mutable {
        self->Answer(std::move(response), version, keepAlive, head);
      });
      guard.reset();
    });
  }

  void Answer(ApiResponse answer, unsigned version, bool keepAlive, bool head = false) {
    if (answer.eventStream) return StartStream();
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), version);
    response->set(http::field::server, "morvane-server");
    response->set(http::field::content_type, answer.contentType);
    response->set(http::field::cache_control, "no-store");
    for (const auto& [name, value] : answer.headers) response->set(name, value);
    response->set("X-Content-Type-Options", "nosniff");
    const bool keep = keepAlive && !shared_.stopping;
    response->keep_alive(keep);
    response->body() = std::move(answer.body);
    response->prepare_payload();
    if (head) response->body().clear();
    Lowest().expires_after(shared_.options.requestTimeout);
    http::async_write(stream_, *response,
                      [self = this->shared_from_this(), response, keep](beast::error_code error,
                                                                  std::size_t) {
                        if (error || !keep) return self->Close();
                        self->WaitForRequest();
                      });
  }

  // The stream's header, then its events as the API sends them, until the connection closes.
  // The body runs to the close, so the stream is a connection of its own.
  void StartStream() {
    streaming_ = true;
    busy_ = false;
    Lowest().expires_never();
    Send("HTTP/1.1 200 OK\r\nServer: morvane-server\r\nContent-Type: text/event-stream\r\n"
         "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
    std::weak_ptr<Session> weak = this->weak_from_this();
    shared_.api.Subscribe([weak](const std::string& event) {
      const auto self = weak.lock();
      if (!self || !self->Lowest().socket().is_open()) return false;
      asio::post(self->stream_.get_executor(), [self, event] { self->Send(event); });
      return true;
    });
    // A read that ends when the client goes away, so the session ends with it.
    stream_.async_read_some(buffer_.prepare(kHeaderLimit),
                            [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) self->Close();
                            });
  }

  void Send(std::string bytes) {
    if (!Lowest().socket().is_open()) return;
    pending_.push_back(std::move(bytes));
    if (pending_.size() == 1) WriteNext();
  }

  void WriteNext() {
    asio::async_write(stream_, asio::buffer(pending_.front()),
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                        if (error) return self->Close();
                        self->pending_.pop_front();
                        if (!self->pending_.empty()) self->WriteNext();
                      });
  }

  void Close() {
    beast::error_code ignored;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    Lowest().close();
  }

  Stream stream_;
  Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string address_;
  std::list<std::weak_ptr<SessionBase>>::iterator place_;
  bool busy_ = false;
  bool streaming_ = false;
  std::deque<std::string> pending_;
};

}  // namespace

struct HttpServer::Impl {
  Impl(Api& api, ServerOptions options)
      : shared{api, options, {}, {}, {}}, control(asio::make_strand(io)), acceptor(control) {}

  // On the control strand, as every use of the acceptor and the signals once Run has begun.
  void Accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code error,
                                                        tcp::socket socket) {
      if (error) {
        if (shared.stopping || error == asio::error::operation_aborted) return;
        return Accept();
      }
      if (tls) {
        Begin(std::make_shared<Session<TlsStream>>(std::move(socket), shared, *tls));
      } else {
        Begin(std::make_shared<Session<PlainStream>>(std::move(socket), shared));
      }
      Accept();
    });
  }

  template <class Stream>
  void Begin(std::shared_ptr<Session<Stream>> session) {
    std::list<std::weak_ptr<SessionBase>>::iterator place;
    {
      std::lock_guard lock(shared.sessionsMutex);
      place = shared.sessions.insert(shared.sessions.end(), session);
    }
    session->Start(place);
  }

  // The sessions left in the context when it goes refer to `shared` and `tls`: they go after.
  Shared shared;
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  // The acceptor and the signals are used from whichever thread runs the context: their
  // handlers and the stop take turns on this strand.
  asio::strand<asio::io_context::executor_type> control;
  tcp::acceptor acceptor;
  std::optional<asio::signal_set> signals;
};

HttpServer::HttpServer(Api& api, ServerOptions options)
    : impl_(std::make_unique<Impl>(api, options)) {
  // Taken from here on, so that none is lost (or ends the process) between the server's
  // announcing itself and Run: a background job starts with SIGINT ignored.
  if (impl_->shared.options.stopOnSignals) {
    impl_->signals.emplace(impl_->control, SIGINT, SIGTERM);
    impl_->signals->async_wait([this](beast::error_code error, int) {
      if (!error) Stop();
    });
  }
}

HttpServer::~HttpServer() = default;

bool HttpServer::Listen(const std::string& host, std::uint16_t port, std::string& fault) {
  beast::error_code error;
  const auto address = asio::ip::make_address(host, error);
  if (error) {
    fault = "\"" + host + "\" is not an IP address";
    return false;
  }
  const tcp::endpoint endpoint(address, port);
  tcp::acceptor& acceptor = impl_->acceptor;
  if (acceptor.open(endpoint.protocol(), error) ||
      acceptor.set_option(asio::socket_base::reuse_address(true), error) ||
      acceptor.bind(endpoint, error) ||
      acceptor.listen(asio::socket_base::max_listen_connections, error)) {
    fault = "cannot listen on " + host + ":" + std::to_string(port) + ": " + error.message();
    return false;
  }
  return true;
}

bool HttpServer::UseTls(const std::string& certificate, const std::string& key,
                        std::string& fault) {
  asio::ssl::context context(asio::ssl::context::tls_server);
  context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
  beast::error_code error;
  if (context.use_certificate_chain_file(certificate, error)) {
    fault = "cannot read the certificate " + certificate + ": " + error.message();
    return false;
  }
  if (context.use_private_key_file(key, asio::ssl::context::pem, error)) {
    fault = "cannot read the key " + key + ": " + error.message();
    return false;
  }
  if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
    fault = "the key " + key + " does not belong to the certificate " + certificate;
    return false;
  }
  impl_->tls.emplace(std::move(context));
  return true;
}

bool HttpServer::Tls() const { return impl_->tls.has_value(); }

std::uint16_t HttpServer::Port() const {
  beast::error_code error;
  return impl_->acceptor.local_endpoint(error).port();
}

void HttpServer::Run() {
  asio::post(impl_->control, [this] { impl_->Accept(); });
  std::vector<std::thread> threads;
  for (int i = 1; i < impl_->shared.options.threads; ++i) {
    threads.emplace_back([this] { impl_->io.run(); });
  }
  impl_->io.run();
  for (auto& thread : threads) thread.join();
  // No stream may post to the sessions once the context has stopped.
  impl_->shared.api.EndStreams();
}

void HttpServer::Stop() {
  // Onto the control strand: closing the acceptor beside a handler that starts its next accept
  // on another of the context's threads would race on the acceptor.
  asio::post(impl_->control, [this] {
    impl_->shared.stopping = true;
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    if (impl_->signals) impl_->signals->cancel(ignored);
    std::vector<std::shared_ptr<SessionBase>> sessions;
    {
      std::lock_guard lock(impl_->shared.sessionsMutex);
      for (const auto& weak : impl_->shared.sessions) {
        if (auto session = weak.lock()) sessions.push_back(std::move(session));
      }
    }
    for (const auto& session : sessions) session->CloseIfIdle();
  });
}

}  // namespace morvane::server
