// The transport's stop under load: the server stopped while connections keep arriving on both
// of its threads ends, and every answer a client got before it is whole.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "study/checkpoint.h"
#include "support/study_server.h"

namespace morvane::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

enum class Outcome { Answered, Refused, Cut };

// One GET on a connection of its own, every failure a result instead of an exception.
Outcome FetchKey(std::uint16_t port, const std::string& expected, std::string& wrong) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(30));
  beast::error_code error;
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  if (error) return Outcome::Refused;
  http::request<http::empty_body> request(http::verb::get, "/api/key", 11);
  request.set(http::field::host, "127.0.0.1");
  http::write(stream, request, error);
  if (error) return Outcome::Cut;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, error);
  if (error) return Outcome::Cut;
  if (response.result_int() != 200 || response.body() != expected) {
    wrong = std::to_string(response.result_int()) + " " + response.body();
  }
  return Outcome::Answered;
}

TEST(HttpServerStop, StopsWhileConnectionsArriveAndEveryAnswerIsWhole) {
  constexpr int kRounds = 20;
  constexpr int kClients = 4;
  constexpr int kAnswersBeforeStop = 40;
  int answeredInAll = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::optional<StudyServer> server(std::in_place, StudyPlan('C'));
    const std::uint16_t port = server->port();
    const std::string key = study::VerifierKeyText(server->log().Key()) + "\n";
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    std::vector<std::string> wrong(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        // Bounded: a client ends at the first refusal after the stop, or after 20 000 tries.
        for (int tries = 0; tries < 20000 && !done; ++tries) {
          const Outcome outcome = FetchKey(port, key, wrong[static_cast<std::size_t>(c)]);
          if (outcome == Outcome::Answered) ++answered;
          if (outcome == Outcome::Refused) break;
        }
      });
    }
    // Stopped with accepts under way, once some answers came (or the clients gave up).
    for (int waited = 0; waited < 500 && answered < kAnswersBeforeStop; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.reset();
    done = true;
    for (auto& client : clients) client.join();
    for (const std::string& answer : wrong) EXPECT_EQ(answer, "") << "round " << round;
    EXPECT_GE(answered.load(), kAnswersBeforeStop) << "round " << round;
    answeredInAll += answered;
  }
  RecordProperty("answered", answeredInAll);
}

}  // namespace
}  // namespace morvane::testing
