// A plain HTTP/1.1 client for one study server: one kept-alive connection, each request
// answered or failed within a deadline. Synchronous for its caller.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "participant/study_address.h"

namespace morvane::participant {

struct HttpReply {
  int status = 0;
  std::string body;
  std::string retryAfter;  // the Retry-After header as sent; empty when none came
};

// Why no reply came: the request never left, or it was sent (perhaps in part) and may have
// been acted on.
enum class HttpFailure { NotSent, NoReply };

// A reply, or why none came: the sentence names the server and the system's reason.
struct HttpOutcome {
  std::optional<HttpReply> reply;
  std::string failure;  // empty when a reply came
  HttpFailure kind = HttpFailure::NotSent;  // when no reply came
  [[nodiscard]] bool ok() const { return reply.has_value(); }
};

enum class HttpMethod { Get, Post };

class HttpClient {
 public:
  // Nothing is connected until the first request. `deadline` bounds the connection and each
  // request's write and read.
  HttpClient(StudyAddress address, std::chrono::milliseconds deadline);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request to the API path under the study's address, a JSON body for a POST (an
  // empty body is sent as none), with "Authorization: Bearer TOKEN" when a token is given.
  // A kept-alive connection the server has since closed is opened again once, and only then
  // when nothing of a reply had come.
  [[nodiscard]] HttpOutcome Send(HttpMethod method, std::string_view apiPath,
                                 std::string_view body = {}, std::string_view token = {});

  [[nodiscard]] const StudyAddress& Address() const { return address_; }

 private:
  struct Connection;
  StudyAddress address_;
  std::chrono::milliseconds deadline_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace morvane::participant
