// The study's request handling under any requests: a sequence of requests read from the input
// goes to the API over a real SQLite store; every answer must be a known status with a JSON
// body (an "error" sentence when refused), and the log must hold exactly the plan and the
// trials whose answers were acknowledged with an entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/api.h"
#include "store/sqlite_store.h"
#include "study/plan.h"
#include "study/study_service.h"

namespace {

using nlohmann::json;
using namespace morvane;

// The same text goes to both `Begin` and `ReadPlan`, so the store and the service work from one
// plan.
constexpr const char* kPlan =
    R"({"study": "fuzz", "test_type": "C", "runs_per_participant": 3, "trials_per_run": 4,)"
    R"( "colour": "1", "sound": "2", "visual": "3", "max_trials": 1000000, "looks": [5, 10],)"
    R"( "stop_bf": 1e300, "priors": ["uniform"], "blind": false})";

// Member order matters: the API is built on the service and the service on the store, and members
// are destroyed in reverse. Moving a `Study` moves only the pointers, so the objects they refer to
// keep their addresses.
struct Study {
  std::unique_ptr<study::StudyStore> store;
  std::unique_ptr<study::StudyService> service;
  std::unique_ptr<server::Api> api;
  std::string lastToken;
  // Starts at 1 so that an answer sent before any trial was given still has a well-formed path.
  std::int64_t lastTrial = 1;
  std::uint64_t acknowledged = 0;  // answers acknowledged with an entry
};

// Built on the first call and kept for the whole process, so the log, token and counts carry over
// from one input to the next.
Study& TheStudy() {
  static Study study = [] {
    const std::string& folder = fuzz::EnterWorkDirectory();
    Study made;
    std::string fault;
    made.store = store::OpenSqliteStore(folder + "/study.sqlite", fault);
    if (made.store == nullptr || !made.store->Begin(kPlan, fault)) {
      std::fprintf(stderr, "fuzz: %s\n", fault.c_str());
      std::abort();
    }
    made.service = std::make_unique<study::StudyService>(study::ReadPlan(kPlan).plan, *made.store);
    made.api = std::make_unique<server::Api>(
        *made.service,
        server::ApiOptions{std::string(64, 'a'), folder, {1e9, std::chrono::milliseconds(1)}});
    return made;
  }();
  return study;
}

void Fail(const std::string& why, const server::ApiResponse& response) {
  std::fprintf(stderr, "fuzz: %s: %u %s\n", why.c_str(), response.status, response.body.c_str());
  std::abort();
}

// Waits for the callback, whichever thread it runs on, so requests go strictly one after another.
// A handler that never answers blocks here, and one that answers twice makes `set_value` throw.
server::ApiResponse Send(Study& study, const server::ApiRequest& request) {
  std::promise<server::ApiResponse> answered;
  auto future = answered.get_future();
  study.api->Handle(request, [&answered](server::ApiResponse response) {
    answered.set_value(std::move(response));
  });
  return future.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Study& study = TheStudy();
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Requests are separated by a NUL: a kind byte, then the body or the path.
  std::size_t start = 0;
  int requests = 0;
  // At most 16 chunks are taken, empty ones included. With 5 bytes and a NUL at index 2, the
  // chunks are bytes 0-1 and 3-4; `start` then becomes 6 and ends the loop.
  while (start <= input.size() && requests++ < 16) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    const std::string chunk = input.substr(start, end - start);
    start = end + 1;
    if (chunk.empty()) continue;
    const std::string rest = chunk.substr(1);
    server::ApiRequest request;
    request.address = "127.0.0.1";
    request.method = "POST";
    const std::string bearer = "Bearer " + study.lastToken;
    // The cast keeps the remainder at 0 to 7 for bytes above 127 where `char` is signed. 'A' (65)
    // gives kind 1.
    switch (static_cast<unsigned char>(chunk[0]) % 8) {
      case 0: request.target = "/api/participants"; break;
      case 1:
        request.target = "/api/trials";
        request.authorization = bearer;
        break;
      case 2:
        request.target = "/api/trials/" + std::to_string(study.lastTrial) + "/answer";
        request.authorization = bearer;
        request.body = rest;
        break;
      case 3:
        request.target = "/api/trials/" + rest + "/answer";
        request.authorization = bearer;
        request.body = R"({"answer": 2, "elapsed_ms": 10})";
        break;
      case 4:
        request.method = "GET";
        request.target = rest;
        break;
      case 5:
        request.method = "GET";
        request.target = "/api/results";
        // With nothing after the kind byte, this is the 64-character token given to `ApiOptions`;
        // otherwise the input supplies the whole header.
        request.authorization = rest.empty() ? "Bearer " + std::string(64, 'a') : rest;
        break;
      case 6:
        request.method = rest.substr(0, 8);
        // Up to 8 bytes are all method, with "/" as target; from the ninth byte on they are the
        // target.
        request.target = rest.size() > 8 ? rest.substr(8) : "/";
        request.authorization = bearer;
        break;
      default:
        request.target = "/api/trials/" + std::to_string(study.lastTrial) + "/answer";
        request.authorization = rest;
        request.body = R"({"answer": "Q"})";
        break;
    }
    const server::ApiResponse response = Send(study, request);
    static const std::set<unsigned> kStatuses = {200, 201, 400, 401, 403, 404, 405, 409, 429, 500};
    if (!kStatuses.contains(response.status)) Fail("an unknown status", response);
    // 500 is in the known set so that it reaches this more exact message.
    if (response.status == 500) Fail("the store failed", response);
    if (response.contentType == "application/json") {
      // With exceptions off, malformed text yields a discarded value, which the next line reports.
      const json body = json::parse(response.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) Fail("a body that is no JSON object", response);
      if (response.status >= 400 && !(body.contains("error") && body["error"].is_string())) {
        Fail("a refusal without its sentence", response);
      }
      if (request.target == "/api/participants" && response.status == 201) {
        // `bearer` was built before sending, so the new token first serves the next request.
        study.lastToken = body["token"];
      }
      if (request.target == "/api/trials" && response.status == 201) study.lastTrial = body["trial"];
      if (response.status == 200 && body.contains("entry") && body["entry"].is_number()) {
        ++study.acknowledged;
        // The first acknowledged answer must carry entry 1, the next 2, so a gap or a repeat fails
        // at once.
        if (body["entry"] != study.acknowledged) Fail("an entry out of order", response);
      }
    }
  }
  // The extra one is the plan. After 3 acknowledged answers the store must hold 4 entries, so an
  // answer stored but not acknowledged shows up here.
  if (study.store->EntryCount() != study.acknowledged + 1) {
    std::fprintf(stderr, "fuzz: the log holds %llu entries for %llu acknowledged answers\n",
                 static_cast<unsigned long long>(study.store->EntryCount()),
                 static_cast<unsigned long long>(study.acknowledged));
    std::abort();
  }
  return 0;
}
