// The study's HTTP API apart from its transport: a request in, its answer through a callback,
// every refusal a status and {"error": "a sentence"} with nothing stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "study/study_log.h"
#include "study/study_service.h"

namespace morvane::server {

struct ApiRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // the path and query as sent
  std::string authorization;
  std::string body;
  std::string address;  // the client's address, for the rate limit
};

struct ApiResponse {
  ApiResponse() = default;
  ApiResponse(unsigned statusCode, std::string type = "application/json", std::string text = {})
      : status(statusCode), contentType(std::move(type)), body(std::move(text)) {}

  unsigned status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // further fields of the answer
  // A text/event-stream: the transport sends the header, then subscribes (Api::Subscribe).
  bool eventStream = false;
};

// Takes one event of a stream; false once the stream's connection is gone.
using EventSink = std::function<bool(const std::string& event)>;

// New participants from one address: a burst of `burst`, then one every `refill`.
struct RateLimit {
  double burst = 60;
  std::chrono::milliseconds refill{1000};
};

struct ApiOptions {
  std::string adminToken;
  std::string staticRoot;  // the folder of the participants' pages; empty for none
  RateLimit participants;
  // The study's public log, whose endpoints are served when it is given.
  const study::StudyLog* log = nullptr;
  // The most entries, and about the most bytes, one answer of /api/entries holds.
  std::uint64_t entriesPerPage = 1000;
  std::size_t entryBytesPerPage = 1 << 20;
};

class Api {
 public:
  Api(study::StudyService& service, ApiOptions options);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // Answers the request once, on this thread or on a store thread.
  void Handle(const ApiRequest& request, std::function<void(ApiResponse)> respond);

  // Sends the results object to the sink now, and again after stored trials, at most once in
  // kStreamInterval, until the sink returns false.
  void Subscribe(EventSink sink);

  // Drops every stream's sink and takes no new one; returns once no sink is being called.
  void EndStreams();

  // Events of a stream come at most this often: trials stored meanwhile share one.
  static constexpr std::chrono::milliseconds kStreamInterval{250};

  // The same clock the API stamps trials with, in milliseconds since 1970.
  [[nodiscard]] static std::int64_t NowMs();

 private:
  void NewParticipant(const ApiRequest& request, std::function<void(ApiResponse)> respond);
  void NewTrial(const ApiRequest& request, std::function<void(ApiResponse)> respond);
  void AnswerTrial(const ApiRequest& request, std::int64_t trial,
                   std::function<void(ApiResponse)> respond);
  [[nodiscard]] ApiResponse StaticFile(const std::string& path) const;
  [[nodiscard]] std::string Export();
  [[nodiscard]] bool AdminAllowed(const ApiRequest& request) const;
  [[nodiscard]] bool TakeParticipantAllowance(const std::string& address);
  // Runs a long read off the transport's threads.
  void OffThread(std::function<void()> work);
  void StreamLoop();

  study::StudyService& service_;
  ApiOptions options_;
  struct Bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point updated;
  };
  std::mutex bucketsMutex_;
  std::map<std::string, Bucket> buckets_;
  struct Threads;
  std::unique_ptr<Threads> threads_;
};

// The answer to a refused request.
[[nodiscard]] ApiResponse ErrorResponse(unsigned status, std::string_view sentence);

// The bearer token of an Authorization header; empty when there is none.
[[nodiscard]] std::string BearerToken(std::string_view authorization);

}  // namespace morvane::server
