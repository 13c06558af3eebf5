// A study server for the tests: the SQLite store in a fresh folder and the HTTP server on a free
// loopback port, run in this process and stopped when the object goes, failing test or not; and
// a small blocking HTTP client for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/api.h"
#include "server/http_server.h"
#include "study/study_log.h"
#include "study/study_service.h"

namespace morvane::testing {

// A plan with every key; tests change the keys they need.
[[nodiscard]] nlohmann::json StudyPlan(char testType = 'C');
// The same plan with its first look at 50 trials, for tests that count on two participants'
// whole runs (12 trials) being taken: a look at 10 ends the study when 6 of its 10 answers hit,
// which chance does in about one study of 160.
[[nodiscard]] nlohmann::json StudyPlanWithLateLooks(char testType = 'C');

struct StudyServerSettings {
  server::RateLimit participants{1000, std::chrono::milliseconds(1)};
  server::ServerOptions options{};
  std::string staticRoot;
  // The study's folder; empty for a fresh one, removed with the server.
  std::filesystem::path folder;
  std::uint64_t entriesPerPage = 1000;
  // The plan's bytes as its file holds them; empty for the plan's JSON in one line.
  std::string planText;
};

class StudyServer {
 public:
  explicit StudyServer(const nlohmann::json& plan, StudyServerSettings settings = {});
  ~StudyServer();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const std::string& adminToken() const { return adminToken_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] study::StudyStore& store() { return *store_; }
  [[nodiscard]] const study::StudyLog& log() const { return *log_; }

 private:
  std::filesystem::path folder_;
  std::string adminToken_;
  bool ownFolder_ = true;
  std::unique_ptr<study::StudyStore> store_;
  std::unique_ptr<study::StudyLog> log_;
  std::unique_ptr<study::StudyService> service_;
  std::unique_ptr<server::Api> api_;
  std::unique_ptr<server::HttpServer> server_;
  std::uint16_t port_ = 0;
  struct Runner;
  std::unique_ptr<Runner> runner_;
};

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
  std::string contentType;
  std::string entriesNext;  // the Entries-Next header of a page of entries
  [[nodiscard]] nlohmann::json Json() const {
    return nlohmann::json::parse(body, nullptr, false);
  }
};

// One request on a connection of its own; status 0 when the server closed without answering.
[[nodiscard]] HttpAnswer Call(std::uint16_t port, const std::string& method,
                              const std::string& target, const std::string& body = {},
                              const std::string& bearer = {});

// A new participant's every run, each trial dealt and answered with place 3; the answers'
// results ({"target", "nonce", "hit", "line", "entry", ...}), in order.
[[nodiscard]] std::vector<nlohmann::json> TakeEveryRun(const StudyServer& server);

// Writes the bytes on a connection of their own and returns every byte that comes back until
// the server closes it or `wait` passes.
[[nodiscard]] std::string RawExchange(std::uint16_t port, const std::string& bytes,
                                      std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace morvane::testing
