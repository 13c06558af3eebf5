// The study's HTTP client over Boost.Beast: asynchronous operations run to their end on a
// private io_context, so that every step has its deadline, behind a synchronous call.
#include "participant/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace morvane::participant {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Proofs and entry pages are the largest replies; nothing the client asks for comes near this.
constexpr std::uint64_t kReplyBodyLimit = 16u << 20;

constexpr char kUserAgent[] = "morvane-script";

}  // namespace

// `io` is declared before `stream` because the stream is built on it, and members are destroyed in
// reverse, so the stream goes before its context.
struct HttpClient::Connection {
  asio::io_context io;
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;
  bool open = false;

  // Runs the operation started by `start` to its end; its error, or timeout once the deadline
  // passed.
  template <typename Start>
  beast::error_code Run(Start start) {
    // A placeholder that the completion handler overwrites. The handler holds `result` by
    // reference, which holds good because run() comes back only after the pending operation has
    // completed.
    beast::error_code result = asio::error::would_block;
    start([&result](beast::error_code error, auto&&...) { result = error; });
    // A context whose run() ran out of work stays stopped. Without this restart the next run()
    // would return at once, with the handler not called and `result` still would_block.
    io.restart();
    io.run();
    return result;
  }

  void Close() {
    beast::error_code ignored;
    // The peer may already be gone, so an error from the shutdown changes nothing here.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
    // Bytes left over from this connection would otherwise be parsed as the start of the next
    // connection's reply.
    buffer.clear();
    open = false;
  }
};

HttpClient::HttpClient(StudyAddress address, std::chrono::milliseconds deadline)
    : address_(std::move(address)), deadline_(deadline), connection_(std::make_unique<Connection>()) {}

HttpClient::~HttpClient() {
  if (connection_->open) connection_->Close();
}

namespace {

[[nodiscard]] std::string Reason(const beast::error_code& error) {
  if (error == beast::error::timeout) return "no answer in time";
  return error.message();
}

}  // namespace

HttpOutcome HttpClient::Send(HttpMethod method, std::string_view apiPath, std::string_view body,
                             std::string_view token) {
  Connection& c = *connection_;
  // 11 is Beast's notation for HTTP/1.1.
  http::request<http::string_body> request{method == HttpMethod::Post ? http::verb::post
                                                                       : http::verb::get,
                                           address_.Target(apiPath), 11};
  request.set(http::field::host, address_.Authority());
  request.set(http::field::user_agent, kUserAgent);
  request.set(http::field::accept, "application/json, text/plain");
  if (!token.empty()) request.set(http::field::authorization, "Bearer " + std::string(token));
  if (method == HttpMethod::Post) {
    request.set(http::field::content_type, "application/json");
    request.body() = std::string(body);
  }
  request.keep_alive(true);
  // Derives Content-Length from the body, so it has to follow the body's assignment above.
  request.prepare_payload();

  const std::string where = address_.Authority();
  for (int attempt = 0;; ++attempt) {
    // Taken before the connect below sets `open`, so it tells a connection kept from an earlier
    // call from one made in this pass.
    const bool reused = c.open;
    if (!c.open) {
      beast::error_code error;
      tcp::resolver resolver(c.io);
      const auto endpoints =
          resolver.resolve(address_.host, std::to_string(address_.port), error);
      if (error) {
        return {std::nullopt, "cannot find the study server " + where + ": " + error.message(),
                HttpFailure::NotSent};
      }
      // The deadline is set afresh before the connect, the write and the read. With 5 seconds, a
      // pass that connects may spend nearly 15 on the three together.
      c.stream.expires_after(deadline_);
      error = c.Run([&](auto handler) { c.stream.async_connect(endpoints, handler); });
      if (error) {
        c.Close();
        return {std::nullopt, "cannot reach the study server " + where + ": " + Reason(error),
                HttpFailure::NotSent};
      }
      c.open = true;
    }

    c.stream.expires_after(deadline_);
    beast::error_code error =
        c.Run([&](auto handler) { http::async_write(c.stream, request, handler); });
    // A parser serves one message, so each pass makes its own. A body over the limit ends the read
    // with an error and is reported as NoReply.
    http::response_parser<http::string_body> parser;
    parser.body_limit(kReplyBodyLimit);
    if (!error) {
      c.stream.expires_after(deadline_);
      error = c.Run([&](auto handler) { http::async_read(c.stream, c.buffer, parser, handler); });
    }
    if (error) {
      // These errors are how a connection the server dropped while idle shows itself on the next
      // use. After Close() the second pass connects anew, so `reused` is false there and the loop
      // cannot go round a third time.
      const bool closedUnderUs = reused && attempt == 0 && parser.got_some() == false &&
                                 (error == http::error::end_of_stream ||
                                  error == asio::error::connection_reset ||
                                  error == asio::error::broken_pipe || error == asio::error::eof);
      c.Close();
      if (closedUnderUs) continue;
      // A failed write lands here too: part of the request may have left, so the kind is NoReply
      // and not NotSent.
      return {std::nullopt, "the study server " + where + " did not answer: " + Reason(error),
              HttpFailure::NoReply};
    }
    http::response<http::string_body> response = parser.release();
    // The server may announce that it will close, for example with "Connection: close". Closing
    // here makes the next Send connect first.
    if (!response.keep_alive()) c.Close();
    std::string retryAfter(response[http::field::retry_after]);
    // Whatever its status, 404 and 500 included, a reply counts as an outcome that is ok(). The
    // NotSent given here is a filler without meaning beside a reply.
    return {HttpReply{static_cast<int>(response.result_int()), std::move(response.body()),
                      std::move(retryAfter)},
            {},
            HttpFailure::NotSent};
  }
}

}  // namespace morvane::participant
