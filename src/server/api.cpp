// Routing the study's requests: the participants' and the researcher's endpoints and the
// static pages, each checked before anything reaches the store.
#include "server/api.h"

#include <sodium.h>

#include <array>
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "files/files.h"
#include "server/builtin_pages.h"
#include "server/log_api.h"
#include "study/study_export.h"

namespace morvane::server {
namespace {

using nlohmann::json;
using study::StoreStatus;

// 64 hex digits write out 32 bytes.
constexpr std::size_t kTokenHexLength = 64;
// Buckets kept before the full ones are forgotten.
constexpr std::size_t kMostBuckets = 10000;
constexpr std::size_t kMostStaticBytes = 64 * 1024 * 1024;

ApiResponse JsonResponse(unsigned status, const json& body) {
  return {status, "application/json", body.dump()};
}

// Judges the shape alone: 64 lowercase hex digits, so the same digits in capitals are refused.
// Whether a participant holds the token is for the service to say.
bool IsToken(std::string_view token) {
  if (token.size() != kTokenHexLength) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string_view PathOf(std::string_view target) {
  // Without a '?' find gives npos and substr then returns the whole target. The result is a view
  // into the target, so it must not outlive it.
  return target.substr(0, target.find('?'));
}

// The answer's result as the protocol gives it.
json AnswerBody(const study::AnswerStored& stored, char testType) {
  // A quit has no result to show, so the fields are there but null, and the run is reported as
  // ended without looking at stored.runEnded.
  if (stored.quit) {
    return {{"target", nullptr}, {"nonce", nullptr},     {"hit", nullptr},
            {"line", nullptr},   {"entry", nullptr},     {"run_ended", true}};
  }
  // The nonce goes out only for a clairvoyance test, and only if there is one; otherwise the field
  // is null rather than left out.
  const bool opened = testType == CodeOf(TestType::Clairvoyance) && !stored.scored.nonceHex.empty();
  json body = {{"target", stored.scored.target},
               {"nonce", opened ? json(stored.scored.nonceHex) : json(nullptr)},
               {"hit", stored.scored.hit},
               {"line", stored.scored.line},
               {"entry", stored.entry},
               {"run_ended", stored.runEnded}};
  return body;
}

// A dealt trial as the protocol gives it: never its target or nonce.
json DealBody(const study::TrialOpened& opened, const study::TrialDeal& deal) {
  return {{"trial", opened.trial},
          {"run", opened.run},
          {"index", opened.index},
          {"places", std::string(deal.places.begin(), deal.places.end())},
          {"commitment", deal.commitmentHex.empty() ? json(nullptr) : json(deal.commitmentHex)}};
}

ApiResponse StoreFailure() {
  return ErrorResponse(500, "The store could not keep the request; nothing of it was stored.");
}

// A 503 whose request may be sent again in a second: `outcome` says what became of it.
ApiResponse RetryLater(std::string_view error, std::string_view outcome) {
  ApiResponse response = JsonResponse(503, {{"error", error}, {"outcome", outcome}});
  // The header counts in seconds.
  response.headers.emplace_back("Retry-After", "1");
  return response;
}

// The store lost its database while committing: the request may be kept or not. The same
// request again tells: an answer gets its stored result (409) or is stored now, once.
ApiResponse OutcomeUnknown() {
  return RetryLater("The store lost its database while keeping the request: it may have been "
                    "kept or not. Send the same request again to find out.",
                    "unknown");
}

// The store could not reach its database (down, restarting, out of connections): nothing was
// kept, so the same request sent again in a moment is safe and likely to go through.
ApiResponse NotStoredYet() {
  return RetryLater("The store cannot reach its database just now; nothing of the request was "
                    "stored. Send it again in a moment.",
                    "not stored");
}

ApiResponse StudyEnded() {
  return ErrorResponse(409, "The study has ended: its stopping rule decided, or it holds its "
                            "planned trials.");
}

// Percent-decoding of a path; false for a malformed escape or a NUL.
bool DecodePath(std::string_view path, std::string& decoded) {
  decoded.clear();
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // Two characters must follow the percent sign: "%41" has i = 0 and size 3, so it passes and
      // becomes 'A', while "%4" has size 2 and is refused.
      if (i + 2 >= path.size()) return false;
      int value = 0;
      // from_chars stops quietly at the first character that is not a hex digit: "%4g" reads as 4
      // without an error, and only the comparison of end with the expected position refuses it.
      const auto [end, error] = std::from_chars(path.data() + i + 1, path.data() + i + 3, value, 16);
      if (error != std::errc() || end != path.data() + i + 3) return false;
      c = static_cast<char>(value);
      i += 2;
    }
    // Tested after decoding, so it catches "%00" as well as a raw NUL. System calls take a path as
    // a C string and would see it cut short there.
    if (c == '\0') return false;
    decoded.push_back(c);
  }
  return true;
}

// The ending is compared with its case, so "A.HTML" falls through to the plain byte stream type.
std::string_view ContentTypeOf(std::string_view name) {
  struct Type {
    std::string_view ending, type;
  };
  static constexpr std::array<Type, 8> kTypes = {{{".html", "text/html; charset=utf-8"},
                                                  {".js", "text/javascript"},
                                                  {".wasm", "application/wasm"},
                                                  {".css", "text/css"},
                                                  {".json", "application/json"},
                                                  {".png", "image/png"},
                                                  {".svg", "image/svg+xml"},
                                                  {".txt", "text/plain; charset=utf-8"}}};
  for (const Type& type : kTypes) {
    // The size is compared first because the subtraction below would wrap for a name shorter than
    // the ending.
    if (name.size() >= type.ending.size() &&
        name.substr(name.size() - type.ending.size()) == type.ending) {
      return type.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace

ApiResponse ErrorResponse(unsigned status, std::string_view sentence) {
  return JsonResponse(status, {{"error", sentence}});
}

std::string BearerToken(std::string_view authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  // The scheme must be spelled exactly so, with one space. Any other header gives an empty string,
  // which both IsToken and AdminAllowed turn down, so callers need no separate test for a missing
  // header.
  if (authorization.substr(0, kBearer.size()) != kBearer) return {};
  return std::string(authorization.substr(kBearer.size()));
}

// The reads for the researcher on a thread of their own, and the stream's broadcaster.
struct Api::Threads {
  // Guards the queue, both lists of sinks and the three flags.
  std::mutex mutex;
  // Both threads wait here, each for its own condition, so it is notified with notify_all:
  // notify_one could wake the thread that has nothing to do and leave the other asleep.
  std::condition_variable wake;
  std::deque<std::function<void()>> work;
  std::vector<EventSink> sinks;
  // Sinks that have not had their first event. They are kept apart so that StreamLoop can serve
  // them at once without sending the older sinks the same results again.
  std::vector<EventSink> newSinks;
  bool trialStored = false;
  bool stopping = false;
  bool streamsEnded = false;
  // Held while sinks are called, so that EndStreams can wait for the calls to end.
  std::mutex broadcast;
  std::thread reader;
  std::thread stream;
};

Api::Api(study::StudyService& service, ApiOptions options)
    : service_(service), options_(std::move(options)), threads_(std::make_unique<Threads>()) {
  // One thread takes the work in the order it was queued. The lock is released while a piece runs,
  // so that OffThread and the stream are not held up by a long export.
  threads_->reader = std::thread([this] {
    std::unique_lock lock(threads_->mutex);
    for (;;) {
      threads_->wake.wait(lock, [this] { return threads_->stopping || !threads_->work.empty(); });
      // Waking with an empty queue means stopping is set. Work still queued at that moment is
      // finished first, so those requests get their responses before the destructor's join
      // returns.
      if (threads_->work.empty()) return;
      auto work = std::move(threads_->work.front());
      threads_->work.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  });
  threads_->stream = std::thread([this] { StreamLoop(); });
  // The callback only raises a flag, so storing a trial never waits for the sinks, and any number
  // of trials stored between two rounds leads to a single event.
  service_.store().OnTrialStored([this](std::uint64_t) {
    {
      std::lock_guard lock(threads_->mutex);
      threads_->trialStored = true;
    }
    threads_->wake.notify_all();
  });
}

Api::~Api() {
  {
    // Set under the mutex: otherwise a thread that had just found its condition false, but was not
    // yet asleep, could miss the notification and the join would hang.
    std::lock_guard lock(threads_->mutex);
    threads_->stopping = true;
  }
  threads_->wake.notify_all();
  threads_->reader.join();
  threads_->stream.join();
}

// Returns at once and runs the work later on the reader thread, so the work must own what it uses
// or refer to things that outlive the call.
void Api::OffThread(std::function<void()> work) {
  {
    std::lock_guard lock(threads_->mutex);
    threads_->work.push_back(std::move(work));
  }
  threads_->wake.notify_all();
}

void Api::Subscribe(EventSink sink) {
  {
    std::lock_guard lock(threads_->mutex);
    // After EndStreams a sink is dropped without ever being called.
    if (threads_->streamsEnded) return;
    threads_->newSinks.push_back(std::move(sink));
  }
  threads_->wake.notify_all();
}

void Api::EndStreams() {
  // Waits for a round of sink calls in progress. StreamLoop looks at streamsEnded under this same
  // lock, so once this method returns no sink is called again. Both places take broadcast before
  // mutex, and that order must stay or they can deadlock. A sink must not call this method itself,
  // since its caller already holds broadcast.
  std::lock_guard calls(threads_->broadcast);
  std::lock_guard lock(threads_->mutex);
  threads_->streamsEnded = true;
  threads_->sinks.clear();
  threads_->newSinks.clear();
}

void Api::StreamLoop() {
  std::unique_lock lock(threads_->mutex);
  for (;;) {
    // A stored trial wakes the loop only if somebody is listening. Without sinks the flag just
    // stays up and no results are computed.
    threads_->wake.wait(lock, [this] {
      return threads_->stopping || !threads_->newSinks.empty() ||
             (threads_->trialStored && !threads_->sinks.empty());
    });
    if (threads_->stopping) return;
    // Every sink gets the object as it stands; a new one gets it at once.
    std::vector<EventSink> sinks = std::move(threads_->sinks);
    // Must be read before trialStored is cleared below. With no trial stored, the loop woke just
    // for new sinks.
    const bool onlyNew = !threads_->trialStored;
    for (auto& sink : threads_->newSinks) sinks.push_back(std::move(sink));
    // Counts before newSinks is cleared: two old sinks and one new give 3 - 1 = 2, so index 2 is
    // the first new one.
    const std::size_t firstNew = sinks.size() - threads_->newSinks.size();
    threads_->newSinks.clear();
    threads_->trialStored = false;
    lock.unlock();
    // Computed without the lock, after the flag was cleared: a trial stored while this runs raises
    // the flag again and gets a round of its own, so no result is lost. The blank line ends an
    // event in the event stream format.
    const std::string event = "data: " + service_.Results() + "\n\n";
    std::vector<EventSink> kept;
    {
      std::lock_guard calls(threads_->broadcast);
      // Streams ended meanwhile get nothing more.
      bool ended = false;
      {
        std::lock_guard check(threads_->mutex);
        ended = threads_->streamsEnded;
      }
      for (std::size_t i = 0; i < sinks.size() && !ended; ++i) {
        // In a round for new sinks the older ones are kept without being called. A sink that is
        // called and returns false is not kept, which is how a closed stream leaves the list.
        if ((onlyNew && i < firstNew) || sinks[i](event)) kept.push_back(std::move(sinks[i]));
      }
      sinks.clear();
    }
    // Spaces the rounds out, with no lock held. The destructor does not cut this sleep short, so
    // its join can take up to one interval.
    std::this_thread::sleep_for(kStreamInterval);
    lock.lock();
    // EndStreams may have run during the sleep, when the kept sinks were in neither list for it to
    // clear. Putting them back would revive ended streams.
    if (!threads_->streamsEnded) {
      for (auto& sink : kept) threads_->sinks.push_back(std::move(sink));
    }
    kept.clear();
  }
}

// Wall-clock time, because it is stored with trials. The rate limit uses the steady clock instead,
// which does not jump when the system time is set.
std::int64_t Api::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Tries the study's endpoints first, then the log's, then refuses what is left under /api/, and
// only then looks for pages. Each path hands its response to respond once, either before returning
// or later from a callback or the reader thread, so respond must not rely on the caller's thread.
void Api::Handle(const ApiRequest& request, std::function<void(ApiResponse)> respond) {
  const std::string_view path = PathOf(request.target);
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  if (path == "/api/participants") {
    if (!post) return respond(ErrorResponse(405, "Use POST to take part."));
    return NewParticipant(request, std::move(respond));
  }
  if (path == "/api/trials") {
    if (!post) return respond(ErrorResponse(405, "Use POST to begin a trial."));
    return NewTrial(request, std::move(respond));
  }
  constexpr std::string_view kTrials = "/api/trials/";
  constexpr std::string_view kAnswer = "/answer";
  // The length test leaves at least one character for the number and stops the two parts from
  // overlapping: "/api/trials/answer" has 18 characters, not more than 12 + 7, while
  // "/api/trials/7/answer" has 20 and gives "7".
  if (path.substr(0, kTrials.size()) == kTrials && path.size() > kTrials.size() + kAnswer.size() &&
      path.substr(path.size() - kAnswer.size()) == kAnswer) {
    const std::string_view number =
        path.substr(kTrials.size(), path.size() - kTrials.size() - kAnswer.size());
    std::int64_t trial = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), trial);
    // A leading zero is refused so that each trial has one address: "7" is read, "07" is not.
    // Comparing end refuses "7x", and a number too large for 64 bits sets error.
    if (error != std::errc() || end != number.data() + number.size() || trial <= 0 ||
        number[0] == '0') {
      return respond(ErrorResponse(404, "There is no such trial."));
    }
    if (!post) return respond(ErrorResponse(405, "Use POST to answer a trial."));
    return AnswerTrial(request, trial, std::move(respond));
  }
  if (path == "/api/results" || path == "/api/results/stream" || path == "/api/export") {
    if (!get) return respond(ErrorResponse(405, "Use GET for the results."));
    if (!AdminAllowed(request)) {
      return respond(ErrorResponse(401, "The researcher's admin token is needed: "
                                        "Authorization: Bearer TOKEN."));
    }
    // Only marks the response as a stream. The events themselves go to the sinks given to
    // Subscribe.
    if (path == "/api/results/stream") {
      ApiResponse stream(200, "text/event-stream");
      stream.eventStream = true;
      return respond(std::move(stream));
    }
    const bool results = path == "/api/results";
    // Results and exports read much of the store, so they run on the reader thread and the calling
    // thread goes on. The response is then given from the reader thread.
    return OffThread([this, results, respond = std::move(respond)] {
      if (results) return respond({200, "application/json", service_.Results()});
      respond({200, "application/x-tar", Export()});
    });
  }
  if (options_.log != nullptr) {
    // A request that is not the log's comes back as nullopt and falls through to the checks below.
    if (std::optional<ApiResponse> answer = AnswerLogRequest(
            request, *options_.log, service_.store(),
            {options_.entriesPerPage, options_.entryBytesPerPage})) {
      return respond(std::move(*answer));
    }
  }
  // Has to come after the log's endpoints, and before the pages so that a mistyped endpoint gets
  // this JSON error and is not looked up as a file.
  if (path.substr(0, 5) == "/api/") {
    return respond(ErrorResponse(404, "There is no such endpoint."));
  }
  if (!get) return respond(ErrorResponse(405, "Only GET is served here."));
  if (path == "/researcher") {
    // The web edition's researcher's page when the folder of pages holds one; else our own.
    if (!options_.staticRoot.empty()) {
      // Any status but 200, such as the 404 for a folder without this page, falls back to the
      // built-in page.
      ApiResponse page = StaticFile("/researcher.html");
      if (page.status == 200) return respond(std::move(page));
    }
    return respond({200, "text/html; charset=utf-8", std::string(ResearcherPage())});
  }
  if (path == "/" && options_.staticRoot.empty()) {
    return respond({200, "text/html; charset=utf-8", std::string(ParticipantsPage())});
  }
  return respond(StaticFile(std::string(path)));
}

// A token bucket for each address: it starts with burst tokens, gains one per refill interval up
// to burst, and each new participant costs one.
bool Api::TakeParticipantAllowance(const std::string& address) {
  const auto now = std::chrono::steady_clock::now();
  const RateLimit& limit = options_.participants;
  std::lock_guard lock(bucketsMutex_);
  // Forgets buckets idle for longer than burst refills. They would be full again, just as a fresh
  // one is, so forgetting them gives nobody extra tokens. The scan runs only above the limit, as
  // it visits the whole map.
  if (buckets_.size() > kMostBuckets) {
    std::erase_if(buckets_, [&](const auto& item) {
      return now - item.second.updated > limit.refill * static_cast<std::int64_t>(limit.burst);
    });
  }
  auto [found, added] = buckets_.try_emplace(address, Bucket{limit.burst, now});
  Bucket& bucket = found->second;
  if (!added) {
    // Fractions count: with a refill of 6 seconds, 15 seconds give 2.5 tokens. Because they are
    // kept, moving updated forward loses no waiting time, even when the request is then refused.
    const double refills = std::chrono::duration<double>(now - bucket.updated) /
                           std::chrono::duration<double>(limit.refill);
    bucket.tokens = std::min(limit.burst, bucket.tokens + refills);
    bucket.updated = now;
  }
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

void Api::NewParticipant(const ApiRequest& request, std::function<void(ApiResponse)> respond) {
  // Taken before the store is asked, so an attempt that the store then turns down costs a token
  // too.
  if (!TakeParticipantAllowance(request.address)) {
    return respond(ErrorResponse(429, "Too many new participants from this address; try again "
                                      "in a little while."));
  }
  // The callback below keeps a reference to the plan, not a copy, so the plan must live until the
  // store has answered.
  const study::Plan& plan = service_.plan();
  service_.Register(NowMs(), [&plan, respond = std::move(respond)](study::Registered registered) {
    if (registered.status == StoreStatus::Ended) return respond(StudyEnded());
    if (registered.status == StoreStatus::Unknown) return respond(OutcomeUnknown());
    if (registered.status == StoreStatus::Unreachable) return respond(NotStoredYet());
    if (registered.status != StoreStatus::Done) return respond(StoreFailure());
    respond(JsonResponse(201, {{"participant", registered.participant},
                               {"token", registered.token},
                               {"study", plan.study},
                               {"test_type", std::string(1, plan.testType)},
                               {"runs", plan.runsPerParticipant},
                               {"trials_per_run", plan.trialsPerRun},
                               {"colour", std::string(1, plan.colour)},
                               {"sound", std::string(1, plan.sound)},
                               {"visual", std::string(1, plan.visual)}}));
  });
}

void Api::NewTrial(const ApiRequest& request, std::function<void(ApiResponse)> respond) {
  const std::string token = BearerToken(request.authorization);
  // A malformed token is refused here, without asking the store.
  if (!IsToken(token)) {
    return respond(ErrorResponse(401, "A participant's token is needed: Authorization: Bearer "
                                      "TOKEN."));
  }
  service_.Deal(token, NowMs(), [respond = std::move(respond)](study::Dealt dealt) {
    switch (dealt.opened.status) {
      case StoreStatus::Done: break;
      case StoreStatus::Unauthorized:
        return respond(ErrorResponse(401, "No participant holds this token."));
      case StoreStatus::Ended: return respond(StudyEnded());
      case StoreStatus::Conflict: {
        // A conflict has two causes. With stillOpen the trial can be shown again for the
        // participant to go on; without it there is nothing to give but the reason.
        if (!dealt.opened.stillOpen) {
          return respond(ErrorResponse(
              409, "A trial of this participant is still open, or no run is left."));
        }
        // A deal sent again after its outcome was unknown finds the trial it opened: the
        // participant's own, the commitment already theirs, the target and nonce kept here.
        json open = DealBody(dealt.opened, *dealt.opened.stillOpen);
        open["error"] = "A trial of this participant is still open: it is given here, to be "
                        "answered before another is dealt.";
        return respond(JsonResponse(409, open));
      }
      case StoreStatus::Unknown: return respond(OutcomeUnknown());
      case StoreStatus::Unreachable: return respond(NotStoredYet());
      // A deal names no trial, so NotFound has no meaning of its own here and counts as a failure.
      // The switch has no default, which lets the compiler warn when a status is added and not
      // handled.
      case StoreStatus::NotFound:
      case StoreStatus::Failed: return respond(StoreFailure());
    }
    respond(JsonResponse(201, DealBody(dealt.opened, dealt.deal)));
  });
}

void Api::AnswerTrial(const ApiRequest& request, std::int64_t trial,
                      std::function<void(ApiResponse)> respond) {
  const std::string token = BearerToken(request.authorization);
  if (!IsToken(token)) {
    return respond(ErrorResponse(401, "A participant's token is needed: Authorization: Bearer "
                                      "TOKEN."));
  }
  // The last argument turns exceptions off: malformed JSON comes back as a discarded value, tested
  // next.
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return respond(ErrorResponse(400, "The answer must be a JSON object: {\"answer\": 1..5 or "
                                      "\"Q\", \"elapsed_ms\": N}."));
  }
  study::AnswerGiven given;
  const auto answer = body.find("answer");
  if (answer == body.end()) return respond(ErrorResponse(400, "The answer is missing."));
  // Only a JSON integer without a sign passes: 3 does, while 3.0, -3 and "3" do not. The type is
  // tested before get, which would convert a fraction silently.
  if (answer->is_number_unsigned() && answer->get<std::uint64_t>() >= 1 &&
      answer->get<std::uint64_t>() <= 5) {
    given.answer = static_cast<char>('0' + answer->get<std::uint64_t>());
  } else if (answer->is_string() && *answer == "Q") {
    given.answer = 'Q';
  } else {
    return respond(ErrorResponse(400, "The answer must be a place 1 to 5, or \"Q\"."));
  }
  const auto elapsed = body.find("elapsed_ms");
  // A place needs its time. A quit may leave it out, but if it sends one, that is checked as well.
  if (elapsed != body.end() || given.answer != 'Q') {
    // The largest 32-bit value, about 49.7 days, so the cast to a signed 64-bit number below
    // cannot overflow.
    constexpr std::uint64_t kMostElapsedMs = 0xFFFFFFFFu;
    if (elapsed == body.end() || !elapsed->is_number_unsigned() ||
        elapsed->get<std::uint64_t>() > kMostElapsedMs) {
      return respond(ErrorResponse(400, "\"elapsed_ms\" must be the answer's time in whole "
                                        "milliseconds, 0 to 4294967295."));
    }
    given.elapsedMs = static_cast<std::int64_t>(elapsed->get<std::uint64_t>());
  }
  // The time of the answer is the server's; the client supplies only how long the answer took.
  given.answeredMs = NowMs();
  const char testType = service_.plan().testType;
  service_.Answer(token, trial, given, [testType, respond = std::move(respond)](
                                           study::AnswerStored stored) {
    switch (stored.status) {
      case StoreStatus::Done: return respond(JsonResponse(200, AnswerBody(stored, testType)));
      case StoreStatus::Unauthorized:
        return respond(ErrorResponse(401, "No participant holds this token."));
      case StoreStatus::NotFound:
        return respond(ErrorResponse(404, "This participant has no such trial."));
      case StoreStatus::Conflict: {
        // The body has the same fields as a 200, filled from the first answer, with the error
        // added. A client that sends again after a lost response thus still learns its result.
        json first = AnswerBody(stored, testType);
        first["error"] = "This trial was answered before; its first result stands.";
        return respond(JsonResponse(409, first));
      }
      case StoreStatus::Ended: return respond(StudyEnded());
      case StoreStatus::Unknown: return respond(OutcomeUnknown());
      case StoreStatus::Unreachable: return respond(NotStoredYet());
      case StoreStatus::Failed: return respond(StoreFailure());
    }
  });
}

std::string Api::Export() {
  study::StudyStore& store = service_.store();
  // The checkpoints first, then the lines, then the entries: whatever a checkpoint signs and
  // every line's entry are then among the entries.
  std::vector<study::ArchiveFile> checkpoints;
  for (const auto& [size, note] : store.Checkpoints()) {
    char name[32];
    // Zero padding makes the order of names the order of sizes: 4096 becomes 000000004096.txt,
    // ahead of 000000010000.txt. Even a size of 20 digits fits in the 32 characters.
    std::snprintf(name, sizeof name, "%012llu.txt", static_cast<unsigned long long>(size));
    checkpoints.push_back({name, note});
  }
  std::vector<study::ArchiveFile> extra;
  if (options_.log != nullptr) {
    extra.push_back({"key.txt", study::VerifierKeyText(options_.log->Key()) + "\n"});
  }
  const std::vector<study::StoredLine> lines = store.LinesByParticipant();
  const std::vector<std::string> entries = store.Entries(0, store.EntryCount());
  // The first entry is also passed by itself, and front() on an empty vector is undefined, so an
  // empty log passes an empty string. The time is given in seconds.
  return study::ExportTar(entries.empty() ? std::string() : entries.front(), entries, lines,
                          checkpoints, extra, NowMs() / 1000);
}

bool Api::AdminAllowed(const ApiRequest& request) const {
  const std::string token = BearerToken(request.authorization);
  // sodium_memcmp needs equal lengths, so they are compared first; its running time does not
  // depend on where the bytes differ. The test for empty keeps a request without a token from
  // matching an admin token that was left unset.
  return token.size() == options_.adminToken.size() && !token.empty() &&
         sodium_memcmp(token.data(), options_.adminToken.data(), token.size()) == 0;
}

ApiResponse Api::StaticFile(const std::string& path) const {
  std::string decoded;
  // Decoding comes before every check, so "%2e%2e" is judged as "..". It happens once: "%252e"
  // stays the literal name "%2e".
  if (!DecodePath(path, decoded) || decoded.empty() || decoded[0] != '/' ||
      decoded.find('\\') != std::string::npos) {
    return ErrorResponse(400, "That is not a path this server serves.");
  }
  // No part of the path may leave the folder, or reach a hidden name.
  std::size_t start = 1;
  while (start <= decoded.size()) {
    // After the last slash find gives npos, and min turns that into the end of the path, so the
    // last part is checked too. Refusing a leading dot covers "." and ".." as well as hidden
    // names; empty parts, as in "a//b", pass.
    const std::size_t end = std::min(decoded.find('/', start), decoded.size());
    const std::string_view part = std::string_view(decoded).substr(start, end - start);
    if (!part.empty() && part[0] == '.') {
      return ErrorResponse(403, "That path is refused.");
    }
    start = end + 1;
  }
  if (decoded.back() == '/') decoded += "index.html";
  if (options_.staticRoot.empty()) return ErrorResponse(404, "There is no such page.");
  // A link inside the folder may not lead out of it either.
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path root = fs::canonical(options_.staticRoot, error);
  if (error) return ErrorResponse(404, "There is no such page.");
  // The leading slash is cut off because joining an absolute path would replace root.
  // weakly_canonical also accepts a path whose end does not exist, so a missing page gets as far
  // as the open below and becomes a 404 rather than a 403.
  const fs::path resolved = fs::weakly_canonical(root / decoded.substr(1), error);
  // Compares whole path components: with the root /srv/www, /srv/www2/a is outside, although a
  // comparison of the strings would find the prefix.
  const bool inside =
      std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end()).first == root.end();
  if (error || !inside) return ErrorResponse(403, "That path is refused.");
  const std::string file = resolved.string();
  Opened opened = OpenToRead(file, Links::Refuse);
  if (!opened.ok()) return ErrorResponse(404, "There is no such page.");
  std::string content;
  std::array<char, 16384> chunk{};
  for (;;) {
    std::size_t got = 0;
    if (!ReadSome(opened.file(), chunk, got).ok()) return ErrorResponse(404, "There is no such page.");
    if (got == 0) break;
    content.append(chunk.data(), got);
    // Tested after each chunk is added, so memory use passes the limit by at most one chunk of
    // 16384 bytes. Nothing is sent before the whole file is read, so the status can still be a
    // 404.
    if (content.size() > kMostStaticBytes) return ErrorResponse(404, "There is no such page.");
  }
  // The type follows the name that was asked for, not the one a link resolved to.
  return {200, std::string(ContentTypeOf(decoded)), std::move(content)};
}

}  // namespace morvane::server
