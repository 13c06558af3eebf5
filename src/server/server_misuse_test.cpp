// Misuse of the study's protocol, one table per kind: every refused request gets its status and
// {"error": ...}, and the store is byte for byte what it was before it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <utility>

#include <boost/asio.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/study_server.h"

namespace morvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Every row of every table of the store, as text.
std::string Snapshot(const StudyServer& server) {
  // A second, read-only connection to the server's file: it sees what has been committed and
  // cannot itself change what is being compared.
  sqlite3* db = nullptr;
  const std::string path = (server.folder() / "study.sqlite").string();
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string rows;
  // Changes are noticed in the tables named here and in no others, so a new table has to be added
  // to the list.
  for (const char* table : {"meta", "entries", "participants", "trials", "tree_nodes"}) {
    rows += std::string("# ") + table + "\n";
    // Sorting by the first column keeps two snapshots of the same data alike, whatever order
    // SQLite would read the rows in.
    sqlite3_exec(
        db, (std::string("SELECT * FROM ") + table + " ORDER BY 1").c_str(),
        [](void* into, int columns, char** values, char**) {
          // The lambda captures nothing, so that it converts to the C function pointer SQLite
          // takes; the text reaches it through the void pointer instead. Returning anything but 0
          // would stop the query.
          auto& text = *static_cast<std::string*>(into);
          for (int i = 0; i < columns; ++i) text += (values[i] ? values[i] : "NULL") + std::string("|");
          text += "\n";
          return 0;
        },
        &rows, nullptr);
  }
  sqlite3_close(db);
  return rows;
}

struct Participant {
  std::string token;
  std::int64_t trial = 0;  // an open trial
};

// The trial is left open on purpose. An answer to it would be taken, so when a request in a table
// is refused, the cause is the one thing that row gets wrong.
Participant JoinWithOpenTrial(const StudyServer& server) {
  Participant participant;
  participant.token = Call(server.port(), "POST", "/api/participants").Json()["token"];
  participant.trial =
      Call(server.port(), "POST", "/api/trials", "", participant.token).Json()["trial"];
  return participant;
}

std::string AnswerPath(std::int64_t trial) {
  return "/api/trials/" + std::to_string(trial) + "/answer";
}

// The description is a bare pointer and must outlive the row, which string literals do. The other
// texts are owned, as many are put together at run time from tokens and trial numbers.
struct Refusal {
  const char* what;
  std::string method, target, body, bearer;
  unsigned status;
};

// Sends each request and checks its status, its error sentence and the unchanged store.
void ExpectRefused(const StudyServer& server, const std::vector<Refusal>& cases) {
  for (const Refusal& refusal : cases) {
    // The snapshot is taken anew for each request, so a row that changes the store is named itself
    // and does not make the rows after it fail.
    const std::string before = Snapshot(server);
    const HttpAnswer answer =
        Call(server.port(), refusal.method, refusal.target, refusal.body, refusal.bearer);
    EXPECT_EQ(answer.status, refusal.status) << refusal.what << ": " << answer.body;
    const json body = answer.Json();
    // The order of the checks matters: the json is const, so "error" may be looked up only once it
    // is known to be there.
    EXPECT_TRUE(body.is_object() && body.contains("error") && body["error"].is_string())
        << refusal.what << ": " << answer.body;
    EXPECT_EQ(Snapshot(server), before) << refusal.what;
  }
}

const std::string kGoodAnswer = R"({"answer": 3, "elapsed_ms": 1500})";

TEST(StudyMisuse, NoTokenOrAWrongOneIs401) {
  StudyServer server(StudyPlan('C'));
  const Participant p = JoinWithOpenTrial(server);
  const std::string unknown(64, 'b');
  // The token's own letters in capitals, to show that tokens are compared exactly. The lambda is
  // called on the spot so that the result can be const.
  const std::string upper = [&] {
    std::string token = p.token;
    for (char& c : token) c = static_cast<char>(std::toupper(c));
    return token;
  }();
  // The two kinds of token do not stand in for each other: the admin token deals no trial, and a
  // participant's token opens neither results nor export.
  ExpectRefused(server, {
      {"deal without a token", "POST", "/api/trials", "", "", 401},
      {"deal with an unknown token", "POST", "/api/trials", "", unknown, 401},
      {"deal with a short token", "POST", "/api/trials", "", p.token.substr(1), 401},
      {"deal with the token in capitals", "POST", "/api/trials", "", upper, 401},
      {"deal with the admin token", "POST", "/api/trials", "", server.adminToken(), 401},
      {"answer without a token", "POST", AnswerPath(p.trial), kGoodAnswer, "", 401},
      {"answer with an unknown token", "POST", AnswerPath(p.trial), kGoodAnswer, unknown, 401},
      {"results without a token", "GET", "/api/results", "", "", 401},
      {"results with a participant's token", "GET", "/api/results", "", p.token, 401},
      {"export with a participant's token", "GET", "/api/export", "", p.token, 401},
      {"stream with a wrong token", "GET", "/api/results/stream", "", unknown, 401},
  });
}

TEST(StudyMisuse, AnotherParticipantsTrialIs404) {
  StudyServer server(StudyPlan('C'));
  const Participant first = JoinWithOpenTrial(server);
  // The second participant has an open trial too, so the refusals cannot come from having none.
  const Participant second = JoinWithOpenTrial(server);
  // Another's trial and one never dealt get the same status, so the status does not tell which
  // trials exist. Numbers that are malformed are 404 here as well, being part of the path, while
  // the log's endpoints answer 400 to malformed numbers in a query.
  ExpectRefused(server, {
      {"the other's open trial", "POST", AnswerPath(first.trial), kGoodAnswer, second.token, 404},
      {"a trial never dealt", "POST", AnswerPath(999), kGoodAnswer, second.token, 404},
      {"trial 0", "POST", "/api/trials/0/answer", kGoodAnswer, second.token, 404},
      {"a negative trial", "POST", "/api/trials/-1/answer", kGoodAnswer, second.token, 404},
      {"a trial number with a zero first", "POST", "/api/trials/01/answer", kGoodAnswer,
       second.token, 404},
      {"a trial that is no number", "POST", "/api/trials/x/answer", kGoodAnswer, second.token, 404},
      {"a trial number past 64 bits", "POST", "/api/trials/99999999999999999999/answer",
       kGoodAnswer, second.token, 404},
  });
}

TEST(StudyMisuse, ASecondAnswerIs409AndGetsTheFirstResult) {
  StudyServer server(StudyPlan('C'));
  const Participant p = JoinWithOpenTrial(server);
  // Another deal while this one is open.
  ExpectRefused(server, {{"a deal while one is open", "POST", "/api/trials", "", p.token, 409}});
  const HttpAnswer first = Call(server.port(), "POST", AnswerPath(p.trial), kGoodAnswer, p.token);
  ASSERT_EQ(first.status, 200u);
  const json result = first.Json();
  // The same answer again, a different one, and a quit: none may replace the first result.
  for (const char* again : {R"({"answer": 3, "elapsed_ms": 1500})", R"({"answer": 1, "elapsed_ms": 9})",
                            R"({"answer": "Q"})"}) {
    const std::string before = Snapshot(server);
    const HttpAnswer second = Call(server.port(), "POST", AnswerPath(p.trial), again, p.token);
    EXPECT_EQ(second.status, 409u) << again;
    json kept = second.Json();
    EXPECT_TRUE(kept["error"].is_string());
    // Without its error sentence the refusal must equal the first answer's whole body. A client
    // whose first reply was lost can thus recover the result by sending again.
    kept.erase("error");
    EXPECT_EQ(kept, result) << again;
    EXPECT_EQ(Snapshot(server), before) << again;
  }
  // A trial ended with Q stays ended.
  const std::int64_t next = Call(server.port(), "POST", "/api/trials", "", p.token).Json()["trial"];
  // Quitting needs no elapsed_ms, unlike an answer from 1 to 5.
  ASSERT_EQ(Call(server.port(), "POST", AnswerPath(next), R"({"answer": "Q"})", p.token).status, 200u);
  ExpectRefused(server, {{"an answer after Q", "POST", AnswerPath(next), kGoodAnswer, p.token, 409}});
}

// A deal while one is open (its first sending's outcome lost, say) is refused with 409 and gets
// that open trial as it was dealt: its commitment, never its target or nonce. A participant
// with no run left gets a 409 that names no trial.
TEST(StudyMisuse, ADealWhileOneIsOpenIs409AndGivesThatTrialBack) {
  for (const char type : {'C', 'P'}) {
    SCOPED_TRACE(std::string("test type ") + type);
    json plan = StudyPlan(type);
    // One run of one trial: a single answer uses up all the participant has, which leads to the
    // second kind of 409 at the end of the loop.
    plan["runs_per_participant"] = 1;
    plan["trials_per_run"] = 1;
    StudyServer server(plan);
    const std::string token = Call(server.port(), "POST", "/api/participants").Json()["token"];
    const HttpAnswer dealt = Call(server.port(), "POST", "/api/trials", "", token);
    ASSERT_EQ(dealt.status, 201u) << dealt.body;
    // Asked twice, to show that the refusal can be repeated and that giving the trial back uses
    // nothing up.
    for (int again = 0; again < 2; ++again) {
      const std::string before = Snapshot(server);
      const HttpAnswer refused = Call(server.port(), "POST", "/api/trials", "", token);
      EXPECT_EQ(refused.status, 409u) << refused.body;
      json open = refused.Json();
      ASSERT_TRUE(open.is_object() && open["error"].is_string()) << refused.body;
      open.erase("error");
      // The comparison is with the body of the 201, so the open trial comes back exactly as it was
      // dealt.
      EXPECT_EQ(open, dealt.Json());
      EXPECT_FALSE(open.contains("target") || open.contains("nonce")) << refused.body;
      EXPECT_EQ(Snapshot(server), before);
    }
    const std::int64_t trial = dealt.Json()["trial"];
    ASSERT_EQ(Call(server.port(), "POST", AnswerPath(trial), kGoodAnswer, token).status, 200u);
    const HttpAnswer done = Call(server.port(), "POST", "/api/trials", "", token);
    EXPECT_EQ(done.status, 409u);
    // The missing trial number is what lets a client tell "nothing left" from "one still open", as
    // both are 409.
    EXPECT_TRUE(done.Json().is_object() && !done.Json().contains("trial")) << done.body;
  }
}

TEST(StudyMisuse, AnAnswerOutsideOneToFiveAndQIs400) {
  StudyServer server(StudyPlan('C'));
  const Participant p = JoinWithOpenTrial(server);
  std::vector<Refusal> cases;
  // Besides numbers out of range, the rows cover wrong types ("3" as text, true, a list), a small
  // q, and a missing member. An elapsed_ms of 4294967296 is 2 to the 32nd, one more than 32
  // unsigned bits hold. Quitting may leave elapsed_ms out, but a negative one is still refused.
  for (const char* body : {R"({"answer": 0, "elapsed_ms": 1})", R"({"answer": 6, "elapsed_ms": 1})",
                           R"({"answer": -1, "elapsed_ms": 1})", R"({"answer": 2.5, "elapsed_ms": 1})",
                           R"({"answer": "3", "elapsed_ms": 1})", R"({"answer": "q", "elapsed_ms": 1})",
                           R"({"answer": "QUIT"})", R"({"answer": null, "elapsed_ms": 1})",
                           R"({"answer": true, "elapsed_ms": 1})", R"({"answer": [3], "elapsed_ms": 1})",
                           R"({"elapsed_ms": 1})", R"({"answer": 3})",
                           R"({"answer": 3, "elapsed_ms": -5})", R"({"answer": 3, "elapsed_ms": 1.5})",
                           R"({"answer": 3, "elapsed_ms": "100"})",
                           R"({"answer": 3, "elapsed_ms": 4294967296})",
                           R"({"answer": "Q", "elapsed_ms": -1})"}) {
    cases.push_back({body, "POST", AnswerPath(p.trial), body, p.token, 400});
  }
  ExpectRefused(server, cases);
  // The trial is still open for a proper answer.
  EXPECT_EQ(Call(server.port(), "POST", AnswerPath(p.trial), kGoodAnswer, p.token).status, 200u);
}

TEST(StudyMisuse, MalformedJsonIs400) {
  StudyServer server(StudyPlan('C'));
  const Participant p = JoinWithOpenTrial(server);
  std::vector<Refusal> cases;
  // Some of these are no JSON at all: a comma too many, a second value after the first, a name
  // without quotes, the byte 0xff, which UTF-8 never contains. Others are valid JSON but no
  // object, such as [], 3 and null.
  for (const char* body : {"", "{", "[]", "\"answer\"", "3", "{\"answer\": 3, \"elapsed_ms\": 1,}",
                           "{\"answer\": 3, \"elapsed_ms\": 1} {}", "{answer: 3}",
                           "{\"answer\": 3, \"elapsed_ms\": 1, \"x\": \"\xff\"}", "null"}) {
    cases.push_back({body, "POST", AnswerPath(p.trial), body, p.token, 400});
  }
  ExpectRefused(server, cases);
}

TEST(StudyMisuse, ABodyOver4KiBIs413) {
  StudyServer server(StudyPlan('C'));
  const Participant p = JoinWithOpenTrial(server);
  // A valid answer padded past the limit with blanks, and one exactly at it, which is taken.
  const std::string padded = kGoodAnswer + std::string(4097 - kGoodAnswer.size(), ' ');
  // Joining and dealing need no body at all, yet an oversized one is refused there too.
  ExpectRefused(server, {
      {"an answer of 4097 bytes", "POST", AnswerPath(p.trial), padded, p.token, 413},
      {"a new participant with a body of 64 KiB", "POST", "/api/participants",
       std::string(65536, 'x'), "", 413},
      {"a deal with a body of 5000 bytes", "POST", "/api/trials", std::string(5000, ' '), p.token,
       413},
  });
  // A chunked body past the limit, and a length that claims a gigabyte.
  for (const std::string& request :
       {"POST /api/participants HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
            std::string("1000\r\n") + std::string(4096, 'x') + "\r\n10\r\n" + std::string(16, 'x') +
            "\r\n0\r\n\r\n",
        std::string("POST /api/participants HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n")}) {
    // The chunks are 0x1000 and 0x10 bytes, 4096 + 16 = 4112 in all, with no length given
    // beforehand, so the excess shows only while reading. The second request never sends its body:
    // its 413 has to come from the header alone.
    const std::string before = Snapshot(server);
    const std::string reply = RawExchange(server.port(), request, 5s);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 413") << reply;
    EXPECT_EQ(Snapshot(server), before);
  }
  // Exactly 4096 bytes, the largest body that is taken. It goes last because it closes the trial
  // the refused answers were aimed at.
  const std::string exact = kGoodAnswer + std::string(4096 - kGoodAnswer.size(), ' ');
  EXPECT_EQ(Call(server.port(), "POST", AnswerPath(p.trial), exact, p.token).status, 200u);
}

TEST(StudyMisuse, AFloodOfNewParticipantsFromOneAddressIs429) {
  StudyServerSettings settings;
  // Five new participants a minute for one address. All the calls come from loopback and so count
  // together, and they have to be done within that minute for the 429s to hold.
  settings.participants = {5, std::chrono::minutes(1)};
  StudyServer server(StudyPlan('C'), settings);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Call(server.port(), "POST", "/api/participants").status, 201u) << i;
  }
  std::vector<Refusal> cases;
  for (int i = 0; i < 20; ++i) cases.push_back({"one too many", "POST", "/api/participants", "", "", 429});
  ExpectRefused(server, cases);
  // Counted in the store itself: the twenty refused requests left no participant behind.
  EXPECT_EQ(server.store().ParticipantCount(), 5u);
}

TEST(StudyMisuse, SlowSendersAndIdleConnectionsAreClosedByTimeouts) {
  StudyServerSettings settings;
  // The two times are set far apart so that the moment of closing tells which of them applied.
  settings.options.requestTimeout = 400ms;
  settings.options.idleTimeout = 1500ms;
  StudyServer server(StudyPlan('C'), settings);
  namespace asio = boost::asio;
  // A request whose header comes a byte every 100 ms: closed once the request time is out,
  // long before its header could end, and never answered.
  {
    const std::string before = Snapshot(server);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    // The header is 114 bytes long, so at one byte every 100 ms it would take over 11 seconds. The
    // test asks for the end within 5, which the finished header could not explain.
    const std::string request = "POST /api/participants HTTP/1.1\r\nHost: x\r\nX-Slow: " +
                                std::string(60, 'z') + "\r\n\r\n";
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (char c : request) {
      boost::system::error_code error;
      asio::write(socket, asio::buffer(&c, 1), error);
      // A write can still succeed after the other side has closed, and the error then comes with a
      // later one. The loop therefore goes on until a write fails, and the read after it is
      // checked as well.
      if (error) {
        closed = true;
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    char reply[256];
    boost::system::error_code error;
    const std::size_t got = socket.read_some(asio::buffer(reply), error);
    // Either the write or the read must have met the closed connection; end of file counts as an
    // error for read_some. No byte of a reply may have come.
    EXPECT_TRUE(closed || error) << std::string(reply, got);
    EXPECT_EQ(got, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(Snapshot(server), before);
  }
  // A connection that sends nothing is closed after the idle time.
  {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RawExchange(server.port(), "", 10s), "");
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound lies a little under the 1500 ms of idle time, to allow for timer slack, and
    // well over the 400 ms of the request time, which must not apply before a request has begun.
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 5s);
  }
  // A request begun and never ended is closed after the request time.
  {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RawExchange(server.port(), "GET /api/key HTTP/1.1\r\nHost:", 10s), "");
    // Ending before 1400 ms shows that the request time closed the connection, as the idle time
    // would have taken longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  }
}

TEST(StudyMisuse, PathsOutOfTheStaticFolderAreRefused) {
  // The process number keeps test programs running at the same time out of each other's folder.
  const std::filesystem::path outside = std::filesystem::temp_directory_path() /
                                        ("morvane-outside-" + std::to_string(::getpid()));
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "SECRET-OUTSIDE";
  // The destructor removes the folder however the test ends. It is declared before the server, so
  // the server is gone by the time its pages are deleted.
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{outside};
  // The served folder lies inside the one with the secret, so a single step up from its root would
  // reach a file that really exists. A 404 for a file that was never there would prove nothing.
  const std::filesystem::path www = outside / "www";
  std::filesystem::create_directories(www / "sub");
  std::ofstream(www / "index.html") << "<p>study</p>";
  std::ofstream(www / ".hidden") << "SECRET-HIDDEN";
  // Two links lead out of the served folder, one to a folder and one to a single file. Their paths
  // hold no dots, so checking the text of a path would not stop them.
  std::filesystem::create_directory_symlink(outside, www / "link");
  std::filesystem::create_symlink(outside / "secret.txt", www / "sub" / "file.txt");
  StudyServerSettings settings;
  settings.staticRoot = www.string();
  StudyServer server(StudyPlan('C'), settings);
  // Pages are served properly first, so the refusals below cannot come from a static folder that
  // is not in use.
  EXPECT_EQ(Call(server.port(), "GET", "/").body, "<p>study</p>");
  EXPECT_EQ(Call(server.port(), "GET", "/index.html").contentType, "text/html; charset=utf-8");
  // The rows hide the step up in several ways: %2e is a dot, %2F a slash and %5c a backslash. %00
  // is a zero byte, while %zz and %2 are escapes that cannot be decoded.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt",
                           "/sub/../../secret.txt", "/sub/%2e%2e/%2e%2e/secret.txt", "/.hidden",
                           "/%2ehidden", "/link/secret.txt", "/sub/file.txt", "/..%5csecret.txt",
                           "/%00index.html", "/%zz", "/%2", "//..//secret.txt"}) {
    const std::string before = Snapshot(server);
    // The request line is written by hand so that the path reaches the server as it stands, with
    // no client tidying the dots away.
    const std::string reply = RawExchange(
        server.port(), "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // "HTTP/1.1 " is nine characters long and the status is the three after it. A reply shorter
    // than that makes substr throw, which fails the test.
    const std::string status = reply.substr(9, 3);
    EXPECT_TRUE(status == "400" || status == "403" || status == "404") << path << ": " << reply;
    // Both files that must not be served contain this word, so one search covers them, whatever
    // the status was.
    EXPECT_EQ(reply.find("SECRET"), std::string::npos) << path;
    EXPECT_EQ(Snapshot(server), before) << path;
  }
}

}  // namespace
}  // namespace morvane::testing
