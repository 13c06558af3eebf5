// The in-process study server of the tests and their HTTP client, over Boost.Beast.
#include "support/study_server.h"

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "store/sqlite_store.h"
#include "study/checkpoint.h"
#include "study/plan.h"
#include "study/signing_key.h"

namespace morvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Plans, a complete in-process server and blocking clients let a test drive a study over real
// HTTP. The constructor checks the plan's bytes, starts the store with them, then stacks log,
// service, API and HTTP server on it before a background thread begins serving. The upper layers
// hold references or pointers to the lower ones, so construction order and shutdown order both
// matter. The client functions need only the port and open a new connection for each exchange.
nlohmann::json StudyPlan(char testType) {
  return {{"study", "A test study"},      {"test_type", std::string(1, testType)},
          {"runs_per_participant", 2},    {"trials_per_run", 3},
          {"colour", "2"},                {"sound", "1"},
          {"visual", "4"},                {"max_trials", 100},
          {"looks", {10, 50, 100}},       {"stop_bf", 10},
          {"priors", {"uniform"}},        {"blind", false}};
}

nlohmann::json StudyPlanWithLateLooks(char testType) {
  nlohmann::json plan = StudyPlan(testType);
  plan["looks"] = {50, 100};
  return plan;
}

// The header only declares this type, which keeps the thread header out of it; the constructor and
// destructor must stay in this file, where the type is complete.
struct StudyServer::Runner {
  std::thread thread;
};

// Failed steps throw with the reported fault. The thread starts last, so a throw from an earlier
// step leaves no running thread to join.
StudyServer::StudyServer(const nlohmann::json& plan, StudyServerSettings settings) {
  if (settings.folder.empty()) {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/morvane-study-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
  } else {
    folder_ = settings.folder;
    ownFolder_ = false;
  }
  adminToken_ = std::string(64, 'a');
  // Plan reading, the store and the log's origin all receive these same bytes. A given planText
  // replaces the plan argument entirely, spacing included.
  const std::string bytes = settings.planText.empty() ? plan.dump() : settings.planText;
  study::PlanReading reading = study::ReadPlan(bytes);
  if (!reading.ok()) throw std::runtime_error("bad test plan: " + reading.faults.front());
  std::string fault;
  store_ = store::OpenSqliteStore((folder_ / "study.sqlite").string(), fault);
  if (store_ == nullptr || !store_->Begin(bytes, fault)) throw std::runtime_error(fault);
  study::KeyFileResult key = study::OpenKeyFile((folder_ / study::kKeyFileName).string());
  if (!key.key) throw std::runtime_error(key.problem);
  study::StudyStore& store = *store_;
  log_ = std::make_unique<study::StudyLog>(
      store.LogNodes(), *key.key, study::StudyOrigin(bytes),
      [&store](std::uint64_t size, const std::string& note) { store.KeepCheckpoint(size, note); });
  // The listener is attached before the server runs, so the first trial taken over HTTP already
  // reaches the log.
  store_->OnTrialStored(log_->StoredListener());
  service_ = std::make_unique<study::StudyService>(reading.plan, *store_);
  server::ApiOptions options{adminToken_, settings.staticRoot, settings.participants};
  options.log = log_.get();
  options.entriesPerPage = settings.entriesPerPage;
  api_ = std::make_unique<server::Api>(*service_, options);
  server_ = std::make_unique<server::HttpServer>(*api_, settings.options);
  // Port 0 lets the system pick a free port, so the real number can be read only after listening
  // has succeeded.
  if (!server_->Listen("127.0.0.1", 0, fault)) throw std::runtime_error(fault);
  port_ = server_->Port();
  runner_ = std::make_unique<Runner>();
  runner_->thread = std::thread([this] { server_->Run(); });
}

// Joining comes first, so the serving thread has ended before the log is finished and the store
// closed. The log is then released before the store its callback refers to, and both are gone
// before the folder is removed.
StudyServer::~StudyServer() {
  server_->Stop();
  runner_->thread.join();
  log_->Finish();
  store_->Close();
  log_.reset();
  store_.reset();
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor, which
  // would end the test program.
  if (ownFolder_) std::filesystem::remove_all(folder_, ignored);
}

HttpAnswer Call(std::uint16_t port, const std::string& method, const std::string& target,
                const std::string& body, const std::string& bearer) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(30));
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  request.set(http::field::host, "127.0.0.1");
  if (!bearer.empty()) request.set(http::field::authorization, "Bearer " + bearer);
  if (!body.empty()) request.set(http::field::content_type, "application/json");
  request.body() = body;
  // The content length is computed from the body, so this must follow the body's assignment.
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises the parser's limit to 1 GiB, so that large answers are not rejected by the default one.
  parser.body_limit(1 << 30);
  beast::error_code error;
  http::read(stream, buffer, parser, error);
  // A failed read gives the default answer with status 0, whereas a failed connect or write
  // throws.
  if (error) return {};
  const auto& response = parser.get();
  return {response.result_int(), response.body(),
          std::string(response[http::field::content_type]),
          std::string(response["Entries-Next"])};
}

std::vector<nlohmann::json> TakeEveryRun(const StudyServer& server) {
  const HttpAnswer joined = Call(server.port(), "POST", "/api/participants");
  if (joined.status != 201) throw std::runtime_error("no participant: " + joined.body);
  const std::string token = joined.Json()["token"];
  std::vector<nlohmann::json> answers;
  for (;;) {
    const HttpAnswer dealt = Call(server.port(), "POST", "/api/trials", "", token);
    // A 409 is the normal end of the loop and must be tested before other statuses throw. With 2
    // runs of 3 trials, at most 6 answers are collected.
    if (dealt.status == 409) return answers;
    if (dealt.status != 201) throw std::runtime_error("no trial: " + dealt.body);
    const std::string answer =
        "/api/trials/" + std::to_string(dealt.Json()["trial"].get<std::int64_t>()) + "/answer";
    const HttpAnswer answered =
        Call(server.port(), "POST", answer, R"({"answer": 3, "elapsed_ms": 1500})", token);
    if (answered.status != 200) throw std::runtime_error("no answer: " + answered.body);
    answers.push_back(answered.Json());
  }
}

std::string RawExchange(std::uint16_t port, const std::string& bytes,
                        std::chrono::milliseconds wait) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(stream.socket(), asio::buffer(bytes));
  std::string received;
  char chunk[4096];
  stream.expires_after(wait);
  for (;;) {
    beast::error_code error;
    const std::size_t got = stream.read_some(asio::buffer(chunk), error);
    // Bytes are kept before the error is looked at, and their count is passed along, so NUL bytes
    // in the reply survive.
    received.append(chunk, got);
    if (error) break;
  }
  return received;
}

}  // namespace morvane::testing
