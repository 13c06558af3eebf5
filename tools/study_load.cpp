// The study server's load generator: participants over loopback, each on its own keep-alive
// connection, taking trials until a count or a deadline; every answer is checked and its receipt kept.
//
// Usage: study_load [--url http://127.0.0.1:8080]... [--participants N] [--trials N] [--seconds S]
//                   [--think-ms MS | --rate R] [--threads K] [--sources K] [--receipts FILE]
//                   [--reconnect]
//
// Each participant joins (POST /api/participants), then asks for a trial, thinks, answers at
// random, and goes on until the run budget of the whole load (--trials) is spent or the deadline
// (--seconds) passes; then it stops, and so does the program. It thinks --think-ms each trial
// (its first think any part of that, so that the answers do not come in waves); or, with --rate,
// as long as it takes for the whole load to offer R answers a second, each participant one every
// participants / R seconds, never more than one waiting. The answer's latency is the time
// from sending the answer to reading its 200. Every 200 is checked: the commitment opens to the
// target (SHA-256 of the target digit then the nonce), the hit agrees with target and answer, the
// line is a record line whose fields are the deal's, the answer's and the participant's settings,
// and no entry is acknowledged twice. The receipts file gets one "ENTRY<TAB>LINE" per answer the
// server acknowledged. A 503 (the server could not reach its store, or lost it while committing)
// is sent again after its Retry-After, as the participants' clients do: a few times, or with
// --reconnect until the deadline. A deal's 409 that names the participant's open trial (the
// deal's reply was lost) goes on with that trial. With --reconnect a lost connection is opened
// again and the answer in flight sent again until the deadline (a server killed and restarted
// under the load), and an answer the server could not store (5xx) sent again after a pause.
// Given several --url (servers of one study), participant i takes the (i mod n)-th.
// A crowd of participants comes from many addresses, and the server limits new participants a
// address: against an IPv4 server they connect from 127.0.1.1, 127.0.1.2, ... (--sources of
// them; by default enough for at most 40 participants an address, which the server's burst takes).
//
// Exit status: 0 every answer held; 1 bad arguments (an address off loopback among them);
// 2 no answer at all was acknowledged; 3 an answer did not hold.
#include <sodium.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "record/trial_record.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using asio::awaitable;
using asio::use_awaitable;

constexpr auto kRequestTimeout = std::chrono::seconds(10);
// After the deadline no request starts; those in flight get this long before they are cut.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr auto kReconnectPause = std::chrono::milliseconds(50);
constexpr auto kWatchPeriod = std::chrono::milliseconds(20);
constexpr std::size_t kFaultsShown = 10;
// Descriptors the program needs beside one connection a participant.
constexpr rlim_t kSpareDescriptors = 64;
constexpr unsigned kParticipantsPerSource = 40;
constexpr unsigned kMostSources = 250;
// A request answered 503 is sent again after the Retry-After asked (at most the longest wait),
// at most this many times in all without --reconnect, as the participants' clients do.
constexpr int kMostSendingsAfter503 = 5;
constexpr auto kFirstWaitAfter503 = std::chrono::seconds(1);
constexpr auto kLongestWaitAfter503 = std::chrono::seconds(5);

enum class Reconnect { No, Yes };

struct Options {
  std::vector<std::string> urls{"http://127.0.0.1:8080"};
  unsigned participants = 100;
  std::int64_t trials = 100000;
  double seconds = 30;
  unsigned thinkMs = 0;
  double rate = 0;  // answers a second offered by the whole load; 0 for --think-ms
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  unsigned sources = 0;  // 0: as many as kParticipantsPerSource asks for
  std::string receipts;
  Reconnect reconnect = Reconnect::No;
};

struct Address {
  std::string host;  // as the Host header gives it
  tcp::endpoint endpoint;
};

// The server's address from "http://HOST:PORT": an IP address on loopback (127.0.0.0/8 or ::1)
// or "localhost"; nullopt, with the reason in why, for anything else, names included.
std::optional<Address> LoopbackAddress(std::string_view url, std::string& why) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) {
    why = "the URL must start with http://";
    return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  std::string_view host = rest;
  std::string_view port = "80";
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) {
      why = "an IPv6 address must be closed by ]";
      return std::nullopt;
    }
    host = rest.substr(1, close - 1);
    if (rest.size() > close + 1) {
      if (rest[close + 1] != ':') {
        why = "junk after the IPv6 address";
        return std::nullopt;
      }
      port = rest.substr(close + 2);
    }
  } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  unsigned portNumber = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
  if (error != std::errc() || end != port.data() + port.size() || portNumber == 0 ||
      portNumber > 65535) {
    why = "the port is not a number from 1 to 65535";
    return std::nullopt;
  }
  boost::system::error_code ec;
  const auto ip = host == "localhost" ? asio::ip::make_address("127.0.0.1")
                                      : asio::ip::make_address(std::string(host), ec);
  if (ec) {
    why = "the host is not an IP address (names other than localhost are not looked up)";
    return std::nullopt;
  }
  if (!ip.is_loopback()) {
    why = "the address is not on loopback (127.0.0.0/8 or ::1): the load goes nowhere else";
    return std::nullopt;
  }
  return Address{std::string(rest), tcp::endpoint(ip, static_cast<std::uint16_t>(portNumber))};
}

// What the participant's own answer to joining fixes for every line of its trials.
struct Settings {
  char testType = 'C';
  char colour = '1';
  char sound = '1';
  char visual = '1';
};

struct Deal {
  std::string trial;   // as the answer's path names it
  std::string places;  // five digits, place 1 first
  std::optional<std::string> commitment;
};

struct Receipt {
  std::int64_t entry;
  std::string line;
};

// A one-character digit field, given as a string "3" or a number 3.
std::optional<char> DigitOf(const Json& value) {
  if (value.is_string() && value.get_ref<const std::string&>().size() == 1) {
    return value.get_ref<const std::string&>()[0];
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= 9) return static_cast<char>('0' + n);
  }
  return std::nullopt;
}

std::optional<Settings> SettingsOf(const Json& joined) {
  if (!joined.is_object()) return std::nullopt;
  Settings settings;
  const std::pair<const char*, char*> fields[] = {{"test_type", &settings.testType},
                                                  {"colour", &settings.colour},
                                                  {"sound", &settings.sound},
                                                  {"visual", &settings.visual}};
  for (const auto& [name, into] : fields) {
    const auto it = joined.find(name);
    if (it == joined.end()) return std::nullopt;
    const auto digit = DigitOf(*it);
    if (!digit) return std::nullopt;
    *into = *digit;
  }
  return settings;
}

// The five places as digits, from "31524" or [3, 1, 5, 2, 4].
std::optional<std::string> PlacesOf(const Json& value) {
  std::string places;
  if (value.is_string()) {
    places = value.get<std::string>();
  } else if (value.is_array()) {
    for (const auto& place : value) {
      const auto digit = DigitOf(place);
      if (!digit) return std::nullopt;
      places += *digit;
    }
  }
  if (places.size() != 5) return std::nullopt;
  for (char c : places) {
    if (c < '1' || c > '5') return std::nullopt;
  }
  return places;
}

std::optional<Deal> DealOf(const Json& dealt) {
  if (!dealt.is_object() || !dealt.contains("trial") || !dealt.contains("places")) return std::nullopt;
  Deal deal;
  const Json& trial = dealt["trial"];
  if (trial.is_string()) {
    deal.trial = trial.get<std::string>();
  } else if (trial.is_number_integer()) {
    deal.trial = std::to_string(trial.get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  const auto places = PlacesOf(dealt["places"]);
  if (!places) return std::nullopt;
  deal.places = *places;
  if (const auto it = dealt.find("commitment"); it != dealt.end() && it->is_string()) {
    deal.commitment = it->get<std::string>();
  }
  return deal;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// The fields of a line as the answer and the deal fix them: column (from 1) and character.
struct ExpectedColumn {
  std::size_t column;
  char character;
  const char* what;
};

// Checks one 200 to the answer `answer` (a digit) given `elapsedMs` after the deal. Empty when
// it holds, else the first thing that does not; the receipt is filled in either way it can be.
std::string CheckAnswer(const Settings& settings, const Deal& deal, char answer,
                        std::int64_t elapsedMs, const Json& result, Receipt& receipt) {
  if (!result.is_object()) return "the answer's body is not a JSON object";
  for (const char* key : {"target", "nonce", "hit", "line", "entry"}) {
    if (!result.contains(key)) return std::string("the answer lacks \"") + key + "\"";
  }
  const auto target = DigitOf(result["target"]);
  if (!target || *target < '1' || *target > '5') return "the target is not a place 1 to 5";
  if (!result["entry"].is_number_integer() || result["entry"].get<std::int64_t>() < 1) {
    return "the entry is not a number of 1 or more";
  }
  receipt.entry = result["entry"].get<std::int64_t>();
  if (!result["line"].is_string()) return "the line is not a string";
  receipt.line = result["line"].get<std::string>();
  if (!result["hit"].is_boolean()) return "hit is not true or false";
  const bool hit = result["hit"].get<bool>();
  if (hit != (*target == answer)) return "hit disagrees with the target and the answer";

  if (settings.testType == 'C') {
    if (!deal.commitment) return "a clairvoyance trial was dealt without a commitment";
    const Json& nonceValue = result["nonce"];
    std::array<unsigned char, 32> nonce{};
    std::size_t nonceSize = 0;
    const std::string hexNonce = nonceValue.is_string() ? nonceValue.get<std::string>() : "";
    if (sodium_hex2bin(nonce.data(), nonce.size(), hexNonce.data(), hexNonce.size(), nullptr,
                       &nonceSize, nullptr) != 0 ||
        nonceSize != nonce.size() || hexNonce.size() != 2 * nonce.size()) {
      return "the nonce is not 32 bytes in hex";
    }
    std::array<unsigned char, 1 + 32> opened{};
    opened[0] = static_cast<unsigned char>(*target);
    std::copy(nonce.begin(), nonce.end(), opened.begin() + 1);
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), opened.data(), opened.size());
    if (Hex(digest.data(), digest.size()) != *deal.commitment) {
      return "the commitment does not open to the target";
    }
  } else if (deal.commitment) {
    return "a precognition trial was dealt with a commitment";
  }

  const morvane::ParsedTrial parsed = morvane::ParseTrial(receipt.line);
  if (!parsed.ok()) {
    return "the line is not a record line: " +
           std::string(morvane::DescribeLineFault(parsed.fault));
  }
  const ExpectedColumn expected[] = {
      {1, *target, "target place"},   {2, answer, "answer"},
      {3, hit ? 'H' : 'M', "outcome"}, {4, settings.colour, "colour"},
      {5, deal.places[0], "place 1"}, {6, deal.places[1], "place 2"},
      {7, deal.places[2], "place 3"}, {8, deal.places[3], "place 4"},
      {9, deal.places[4], "place 5"}, {10, settings.sound, "sound"},
      {11, settings.visual, "visual"}, {12, settings.testType, "test type"}};
  for (const auto& field : expected) {
    if (receipt.line[field.column - 1] != field.character) {
      return std::string("the line's ") + field.what + " is not the one dealt or answered";
    }
  }
  // The screens round the time to whole seconds; either way it lies between floor and ceiling.
  const std::int64_t seconds = parsed.trial.elapsedSeconds;
  if (seconds < elapsedMs / 1000 || seconds > (elapsedMs + 999) / 1000) {
    return "the line's elapsed seconds are not the answer's elapsed_ms";
  }
  return {};
}

// What the whole load shares across threads.
struct Shared {
  Options options;
  std::vector<Address> addresses;  // the servers; a participant keeps to one
  std::atomic<std::int64_t> claimed{0};  // trials asked for, against options.trials
  std::atomic<unsigned> settled{0};      // participants joined, or given up joining
  std::atomic<bool> go{false};           // every participant has settled: the trials start
  std::atomic<bool> drain{false};        // the deadline passed: no request starts
  std::atomic<bool> cut{false};          // the drain time is over: every connection is closed
  std::mutex noteLock;
  std::vector<std::string> faults;  // answers that did not hold, the first few
  std::size_t faultCount = 0;
  std::vector<std::string> refusals;  // requests the server turned down, the first few

  void Fault(std::string what) {
    const std::lock_guard lock(noteLock);
    ++faultCount;
    if (faults.size() < kFaultsShown) faults.push_back(std::move(what));
  }
  void Refusal(std::string what) {
    const std::lock_guard lock(noteLock);
    if (refusals.size() < kFaultsShown) refusals.push_back(std::move(what));
  }
};

std::atomic<bool> gStopRequested{false};
extern "C" void RequestStop(int) { gStopRequested = true; }

struct Reply {
  unsigned status = 0;
  std::string body;
  std::string retryAfter;  // the header as sent; empty when none came
};

// The wait a 503 asks for: Retry-After in whole seconds, else the first wait; never longer than
// the longest.
Clock::duration WaitAfter503(std::string_view retryAfter) {
  unsigned seconds = 0;
  const auto [end, error] =
      std::from_chars(retryAfter.data(), retryAfter.data() + retryAfter.size(), seconds);
  if (retryAfter.empty() || error != std::errc() || end != retryAfter.data() + retryAfter.size()) {
    return kFirstWaitAfter503;
  }
  return std::min<Clock::duration>(std::chrono::seconds(seconds), kLongestWaitAfter503);
}

enum class Exchange { Answered, Lost };

// One participant on one connection.
struct Participant {
  Participant(asio::io_context& io, std::optional<asio::ip::address> from, std::size_t to)
      : stream(io), timer(io), source(std::move(from)), server(to) {}

  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  asio::steady_timer timer;
  std::optional<asio::ip::address> source;  // the loopback address it connects from
  std::size_t server = 0;                    // its server, in Shared::addresses
  bool connected = false;
  std::string token;
  Settings settings;
  std::optional<Deal> open;  // dealt, not yet acknowledged
  char answer = 0;           // the answer to the open trial, once chosen
  std::int64_t elapsedMs = 0;
  bool sent = false;  // the answer went out at least once (a resend may find it stored)
  int sendings503 = 0;  // the request in hand was answered 503 this many times
  Clock::time_point dealtAt;

  void Close() {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
    buffer.clear();
    connected = false;
  }
};

// One thread's share of the participants and of the figures.
struct Worker {
  asio::io_context io{1};
  std::vector<std::unique_ptr<Participant>> participants;
  std::size_t live = 0;
  std::vector<std::uint32_t> answerMicros;  // first sends only
  std::vector<std::uint32_t> dealMicros;
  std::vector<Receipt> receipts;
  std::int64_t answered = 0;  // 200s, checked
  std::int64_t resendsStored = 0;  // 409s with the first result, after a lost connection
  std::int64_t lostTrials = 0;  // resends the server no longer knew (404)
  std::int64_t transportErrors = 0;
  std::int64_t refusals = 0;  // statuses the protocol does not give to a well-behaved client
  std::int64_t rejoins = 0;
  std::int64_t unavailable = 0;  // answers the server could not store, sent again
  std::int64_t resent503 = 0;    // requests sent again after a 503
  std::int64_t resumed = 0;      // deals whose 409 named the open trial, gone on with
  Clock::time_point lastAnswer{};
};

class Load {
 public:
  Load(Shared& shared, Worker& worker) : shared_(shared), worker_(worker) {}

  // Sends one request on the participant's connection, opening it first if need be. Lost when
  // the connection failed or timed out, after which it is closed.
  awaitable<Exchange> Send(Participant& p, http::verb verb, std::string target, std::string body,
                           Reply& reply) {
    beast::error_code ec;
    if (!p.connected) {
      if (p.source) {
        p.stream.socket().open(tcp::v4(), ec);
        if (!ec) p.stream.socket().bind(tcp::endpoint(*p.source, 0), ec);
        if (ec) {
          p.Close();
          co_return Exchange::Lost;
        }
      }
      p.stream.expires_after(kRequestTimeout);
      co_await p.stream.async_connect(shared_.addresses[p.server].endpoint,
                                      asio::redirect_error(use_awaitable, ec));
      if (ec) {
        p.Close();
        co_return Exchange::Lost;
      }
      p.stream.socket().set_option(tcp::no_delay(true), ec);
      p.connected = true;
    }
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, shared_.addresses[p.server].host);
    request.set(http::field::user_agent, "study_load");
    if (!p.token.empty()) request.set(http::field::authorization, "Bearer " + p.token);
    if (!body.empty()) request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    request.keep_alive(true);
    request.prepare_payload();
    p.stream.expires_after(kRequestTimeout);
    co_await http::async_write(p.stream, request, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      p.Close();
      co_return Exchange::Lost;
    }
    http::response<http::string_body> response;
    co_await http::async_read(p.stream, p.buffer, response, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      p.Close();
      co_return Exchange::Lost;
    }
    p.stream.expires_never();
    if (!response.keep_alive()) p.Close();
    reply.status = response.result_int();
    reply.body = std::move(response.body());
    if (const auto retry = response.find(http::field::retry_after); retry != response.end()) {
      reply.retryAfter = std::string(retry->value());
    }
    co_return Exchange::Answered;
  }

  awaitable<void> Pause(Participant& p, Clock::duration length) {
    p.timer.expires_after(length);
    beast::error_code ec;
    co_await p.timer.async_wait(asio::redirect_error(use_awaitable, ec));
  }

  [[nodiscard]] bool Stopping() const { return shared_.drain || shared_.cut || gStopRequested; }
  [[nodiscard]] bool Retrying() const { return shared_.options.reconnect == Reconnect::Yes && !Stopping(); }

  // After a 503: waits as it asks and says whether to send the same request again (a few times,
  // or with --reconnect until the deadline). The count starts again with the next request.
  awaitable<bool> AgainAfter503(Participant& p, const Reply& reply) {
    ++p.sendings503;
    if (Stopping() || (!Retrying() && p.sendings503 >= kMostSendingsAfter503)) co_return false;
    ++worker_.resent503;
    co_await Pause(p, WaitAfter503(reply.retryAfter));
    co_return !Stopping();
  }

  // Joins as a new participant; false when the server would not have it (after retries under
  // --reconnect, until the deadline).
  awaitable<bool> Join(Participant& p) {
    p.token.clear();
    p.open.reset();
    while (!Stopping()) {
      Reply reply;
      const Exchange exchange = co_await Send(p, http::verb::post, "/api/participants", "{}", reply);
      if (exchange == Exchange::Lost) {
        ++worker_.transportErrors;
        if (!Retrying()) co_return false;
        co_await Pause(p, kReconnectPause);
        continue;
      }
      if (reply.status == 429 || reply.status == 503) {
        // The documented flood limit: come back later, as a person would.
        co_await Pause(p, std::chrono::milliseconds(200 + randombytes_uniform(800)));
        continue;
      }
      const Json joined = Json::parse(reply.body, nullptr, false);
      const auto settings = SettingsOf(joined);
      if (reply.status != 201 || !settings || !joined.contains("token") || !joined["token"].is_string()) {
        ++worker_.refusals;
        shared_.Refusal("joining answered " + std::to_string(reply.status) + ": " + reply.body.substr(0, 200));
        co_return false;
      }
      p.token = joined["token"].get<std::string>();
      p.settings = *settings;
      co_return true;
    }
    co_return false;
  }

  enum class Step { Next, Rejoin, Stop };

  // Asks for a trial.
  awaitable<Step> DealTrial(Participant& p) {
    if (shared_.claimed.fetch_add(1) >= shared_.options.trials) co_return Step::Stop;
    Reply reply;
    const auto sentAt = Clock::now();
    if (co_await Send(p, http::verb::post, "/api/trials", "", reply) == Exchange::Lost) {
      shared_.claimed.fetch_sub(1);
      ++worker_.transportErrors;
      co_return Retrying() ? Step::Next : Step::Stop;
    }
    if (reply.status == 503 && co_await AgainAfter503(p, reply)) {
      shared_.claimed.fetch_sub(1);
      co_return Step::Next;
    }
    p.sendings503 = 0;
    const Json dealt = Json::parse(reply.body, nullptr, false);
    auto deal = DealOf(dealt);
    const bool resumed = reply.status == 409 && deal;
    if (resumed) {
      // The trial a deal opened before its reply was lost: answered now, as if just dealt.
      ++worker_.resumed;
    } else if (reply.status == 409) {
      // No run left: a new participant.
      shared_.claimed.fetch_sub(1);
      co_return Step::Rejoin;
    }
    if ((reply.status != 201 && !resumed) || !deal) {
      shared_.claimed.fetch_sub(1);
      ++worker_.refusals;
      if (reply.status == 201) {
        shared_.Fault("a deal that is not one: " + reply.body.substr(0, 200));
      } else {
        shared_.Refusal("a deal answered " + std::to_string(reply.status) + ": " + reply.body.substr(0, 200));
      }
      if (reply.status < 500 || !Retrying()) co_return Step::Stop;
      co_await Pause(p, std::chrono::milliseconds(50 + randombytes_uniform(200)));
      co_return Step::Next;
    }
    p.dealtAt = Clock::now();
    if (!resumed) worker_.dealMicros.push_back(Micros(p.dealtAt - sentAt));
    p.open = std::move(deal);
    p.answer = 0;
    p.sent = false;
    co_return Step::Next;
  }

  // Answers the open trial and checks the result.
  awaitable<Step> AnswerTrial(Participant& p) {
    if (p.answer == 0) {
      p.answer = static_cast<char>('1' + randombytes_uniform(5));
      p.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - p.dealtAt).count();
    }
    const Json body = {{"answer", p.answer - '0'}, {"elapsed_ms", p.elapsedMs}};
    const bool resend = p.sent;
    p.sent = true;
    Reply reply;
    const auto sentAt = Clock::now();
    const Exchange exchange =
        co_await Send(p, http::verb::post, "/api/trials/" + p.open->trial + "/answer", body.dump(), reply);
    const auto answeredAt = Clock::now();
    if (exchange == Exchange::Lost) {
      ++worker_.transportErrors;
      co_return Retrying() ? Step::Next : Step::Stop;
    }
    if (reply.status == 404 && resend) {
      // The trial was open when the server went down, and open trials do not outlive it.
      ++worker_.lostTrials;
      p.open.reset();
      co_return Step::Next;
    }
    if (reply.status == 503 && co_await AgainAfter503(p, reply)) co_return Step::Next;
    p.sendings503 = 0;
    if (reply.status >= 500 && Retrying()) {
      // Not stored, or not known to be (a commit cut off): the same answer again, later.
      ++worker_.unavailable;
      co_await Pause(p, std::chrono::milliseconds(50 + randombytes_uniform(200)));
      co_return Step::Next;
    }
    if (reply.status != 200 && !(reply.status == 409 && resend)) {
      ++worker_.refusals;
      shared_.Refusal("an answer got " + std::to_string(reply.status) + ": " + reply.body.substr(0, 200));
      co_return Step::Stop;
    }
    const Json result = Json::parse(reply.body, nullptr, false);
    if (reply.status == 409 && !(result.is_object() && result.contains("line"))) {
      // Stored before the connection was lost, but this 409 does not repeat the result.
      ++worker_.resendsStored;
      p.open.reset();
      co_return Step::Next;
    }
    Receipt receipt{0, {}};
    const std::string fault = CheckAnswer(p.settings, *p.open, p.answer, p.elapsedMs, result, receipt);
    if (!fault.empty()) {
      shared_.Fault("trial " + p.open->trial + ": " + fault + ": " + reply.body.substr(0, 300));
      co_return Step::Stop;
    }
    if (reply.status == 200) {
      ++worker_.answered;
      if (!resend) worker_.answerMicros.push_back(Micros(answeredAt - sentAt));
    } else {
      ++worker_.resendsStored;
    }
    worker_.lastAnswer = answeredAt;
    worker_.receipts.push_back(std::move(receipt));
    p.open.reset();
    co_return Step::Next;
  }

  awaitable<void> Run(Participant& p) {
    const bool joined = co_await Join(p);
    ++shared_.settled;
    while (joined && !shared_.go && !Stopping()) co_await Pause(p, std::chrono::milliseconds(5));
    const Options& options = shared_.options;
    const auto period = options.rate > 0
                            ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                  options.participants / options.rate))
                            : Clock::duration(std::chrono::milliseconds(options.thinkMs));
    // The first answer any part of a period in, as people arriving one by one would.
    const auto share = [](Clock::duration whole) {
      const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(whole).count();
      return std::chrono::microseconds(micros > 0 ? randombytes_uniform(static_cast<std::uint32_t>(
                                                        std::min<std::int64_t>(micros, UINT32_MAX)))
                                                  : 0);
    };
    Clock::time_point answerAt = Clock::now() + share(period);
    bool first = true;
    bool going = joined;
    while (going && !Stopping()) {
      Step step = Step::Next;
      if (!p.open) {
        step = co_await DealTrial(p);
        if (step == Step::Next && p.open && period.count() > 0) {
          if (options.rate > 0) {
            const auto now = Clock::now();
            if (answerAt > now) co_await Pause(p, answerAt - now);
            answerAt = std::max(answerAt, now - period) + period;
          } else {
            co_await Pause(p, first ? Clock::duration(share(period)) : period);
          }
          first = false;
        }
      } else {
        step = co_await AnswerTrial(p);
      }
      if (step == Step::Stop) going = false;
      if (step == Step::Rejoin) {
        ++worker_.rejoins;
        going = co_await Join(p);
      }
      if (step == Step::Next && !p.connected && Retrying()) co_await Pause(p, kReconnectPause);
    }
    p.Close();
    --worker_.live;
  }

  // Every few milliseconds: after the drain time, or on a second stop, cuts every connection.
  awaitable<void> Watch() {
    asio::steady_timer timer(worker_.io);
    bool cutDone = false;
    while (worker_.live > 0) {
      timer.expires_after(kWatchPeriod);
      beast::error_code ec;
      co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
      if ((shared_.cut || (gStopRequested && shared_.drain)) && !cutDone) {
        for (auto& p : worker_.participants) {
          p->Close();
          p->timer.cancel();
        }
        cutDone = true;
      }
    }
  }

  static std::uint32_t Micros(Clock::duration d) {
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count(),
                               std::numeric_limits<std::uint32_t>::max()));
  }

 private:
  Shared& shared_;
  Worker& worker_;
};

double Percentile(const std::vector<std::uint32_t>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(rank, sorted.size() - 1)] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"Puts a bounded load of participants on a study server over loopback"};
  app.add_option("--url", options.urls,
                 "the server, http://HOST:PORT on loopback; several spread the participants");
  app.add_option("--participants", options.participants, "participants at once, each on a connection")
      ->check(CLI::Range(1u, 50000u));
  app.add_option("--trials", options.trials, "trials asked for in all, at most")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{100000000}));
  app.add_option("--seconds", options.seconds, "the deadline, from the first trial")
      ->check(CLI::Range(0.1, 3600.0));
  auto* think = app.add_option("--think-ms", options.thinkMs, "a participant's pause between deal and answer")
                    ->check(CLI::Range(0u, 60000u));
  app.add_option("--rate", options.rate, "answers a second the whole load offers, at most")
      ->check(CLI::Range(0.1, 1e6))
      ->excludes(think);
  app.add_option("--threads", options.threads, "threads sending")->check(CLI::Range(1u, 64u));
  app.add_option("--sources", options.sources, "loopback addresses to connect from (IPv4)")
      ->check(CLI::Range(1u, kMostSources));
  app.add_option("--receipts", options.receipts, "where the acknowledged ENTRY<TAB>LINE go");
  bool reconnect = false;
  app.add_flag("--reconnect", reconnect, "open lost connections again and resend until the deadline");
  CLI11_PARSE(app, argc, argv);
  options.reconnect = reconnect ? Reconnect::Yes : Reconnect::No;

  std::string why;
  std::vector<Address> addresses;
  for (const std::string& url : options.urls) {
    const auto address = LoopbackAddress(url, why);
    if (!address) {
      std::cerr << "study_load: " << url << ": " << why << "\n";
      return 1;
    }
    addresses.push_back(*address);
  }
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
      files.rlim_cur < options.participants + kSpareDescriptors) {
    std::cerr << "study_load: " << options.participants << " connections need an open-files limit of at least "
              << options.participants + kSpareDescriptors << " (ulimit -n), not " << files.rlim_cur << "\n";
    return 1;
  }
  if (sodium_init() < 0) {
    std::cerr << "study_load: libsodium would not start\n";
    return 1;
  }
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  std::signal(SIGPIPE, SIG_IGN);

  Shared shared;
  shared.options = options;
  shared.addresses = addresses;
  const unsigned threadCount = std::min(options.threads, options.participants);
  std::vector<std::unique_ptr<Worker>> workers;
  for (unsigned t = 0; t < threadCount; ++t) workers.push_back(std::make_unique<Worker>());
  std::vector<std::unique_ptr<Load>> loads;
  for (auto& worker : workers) loads.push_back(std::make_unique<Load>(shared, *worker));
  const unsigned sources =
      options.sources > 0 ? options.sources
                          : std::min(kMostSources, (options.participants + kParticipantsPerSource - 1) /
                                                       kParticipantsPerSource);
  const bool spread = addresses.front().endpoint.address().is_v4() && sources > 1;
  for (unsigned i = 0; i < options.participants; ++i) {
    Worker& worker = *workers[i % threadCount];
    std::optional<asio::ip::address> source;
    if (spread) {
      source = asio::ip::address_v4((127u << 24) | (1u << 8) | (i % sources + 1));
    }
    worker.participants.push_back(
        std::make_unique<Participant>(worker.io, source, i % addresses.size()));
    ++worker.live;
  }
  for (unsigned t = 0; t < threadCount; ++t) {
    for (auto& p : workers[t]->participants) {
      asio::co_spawn(workers[t]->io, loads[t]->Run(*p), asio::detached);
    }
    asio::co_spawn(workers[t]->io, loads[t]->Watch(), asio::detached);
  }
  const auto began = Clock::now();
  const auto deadlineLength = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  std::vector<std::thread> threads;
  for (auto& worker : workers) threads.emplace_back([&io = worker->io] { io.run(); });

  // Joining is not timed; the deadline counts from the first trial, but joining has one too.
  Clock::time_point start{};
  bool started = false;
  const auto anyLive = [&] {
    for (auto& worker : workers) {
      if (worker->io.stopped() == false) return true;
    }
    return false;
  };
  while (anyLive()) {
    const auto now = Clock::now();
    if (!started && (shared.settled == options.participants || now - began >= deadlineLength)) {
      start = now;
      started = true;
      shared.go = true;
    }
    if (started && now - start >= deadlineLength) shared.drain = true;
    if (started && now - start >= deadlineLength + kDrainTime) shared.cut = true;
    if (gStopRequested) shared.drain = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& thread : threads) thread.join();

  std::vector<std::uint32_t> answerMicros;
  std::vector<std::uint32_t> dealMicros;
  std::vector<Receipt> receipts;
  Worker total;
  Clock::time_point last = start;
  for (auto& worker : workers) {
    answerMicros.insert(answerMicros.end(), worker->answerMicros.begin(), worker->answerMicros.end());
    dealMicros.insert(dealMicros.end(), worker->dealMicros.begin(), worker->dealMicros.end());
    for (auto& receipt : worker->receipts) receipts.push_back(std::move(receipt));
    total.answered += worker->answered;
    total.resendsStored += worker->resendsStored;
    total.lostTrials += worker->lostTrials;
    total.transportErrors += worker->transportErrors;
    total.refusals += worker->refusals;
    total.rejoins += worker->rejoins;
    total.unavailable += worker->unavailable;
    total.resent503 += worker->resent503;
    total.resumed += worker->resumed;
    last = std::max(last, worker->lastAnswer);
  }
  std::sort(receipts.begin(), receipts.end(), [](const Receipt& a, const Receipt& b) { return a.entry < b.entry; });
  for (std::size_t i = 1; i < receipts.size(); ++i) {
    if (receipts[i].entry == receipts[i - 1].entry) {
      shared.Fault("entry " + std::to_string(receipts[i].entry) + " was acknowledged twice");
    }
  }
  if (!options.receipts.empty()) {
    std::ofstream out(options.receipts, std::ios::binary | std::ios::trunc);
    for (const auto& receipt : receipts) out << receipt.entry << '\t' << receipt.line << '\n';
    out.flush();
    if (!out) {
      std::cerr << "study_load: cannot write " << options.receipts << "\n";
      return 1;
    }
  }

  std::sort(answerMicros.begin(), answerMicros.end());
  std::sort(dealMicros.begin(), dealMicros.end());
  const double seconds = std::chrono::duration<double>(last - start).count();
  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", options.rate);
  const std::string pace = options.rate > 0 ? std::string("offered ") + rate + " answers/s"
                                            : "think " + std::to_string(options.thinkMs) + " ms";
  std::string servers;
  for (const std::string& url : options.urls) servers += (servers.empty() ? "" : " ") + url;
  std::printf("participants %u, %s, threads %u, source addresses %u, server %s\n",
              options.participants, pace.c_str(), threadCount, spread ? sources : 1,
              servers.c_str());
  std::printf("answered %lld trials in %.2f s\n", static_cast<long long>(total.answered), seconds);
  std::printf("trials/s %.1f\n", seconds > 0 ? static_cast<double>(total.answered) / seconds : 0.0);
  std::printf("answer ms p50 %.2f p99 %.2f max %.2f\n", Percentile(answerMicros, 0.50),
              Percentile(answerMicros, 0.99), Percentile(answerMicros, 1.0));
  std::printf("deal ms p50 %.2f p99 %.2f\n", Percentile(dealMicros, 0.50), Percentile(dealMicros, 0.99));
  std::printf("checked %zu answers, faults %zu\n", receipts.size(), shared.faultCount);
  std::printf("lost connections %lld, refused %lld, rejoined %lld, resent and found stored %lld, "
              "resent and found lost %lld\n",
              static_cast<long long>(total.transportErrors), static_cast<long long>(total.refusals),
              static_cast<long long>(total.rejoins), static_cast<long long>(total.resendsStored),
              static_cast<long long>(total.lostTrials));
  if (total.unavailable > 0) {
    std::printf("answers sent again after the server could not store them %lld\n",
                static_cast<long long>(total.unavailable));
  }
  if (total.resent503 > 0 || total.resumed > 0) {
    std::printf("requests sent again after a 503 %lld, deals gone on with as the trial still open "
                "%lld\n",
                static_cast<long long>(total.resent503), static_cast<long long>(total.resumed));
  }
  for (const auto& refusal : shared.refusals) std::printf("refused: %s\n", refusal.c_str());
  for (const auto& fault : shared.faults) std::printf("fault: %s\n", fault.c_str());
  if (shared.faultCount > 0) return 3;
  if (receipts.empty()) return 2;
  return 0;
}
