// The researcher's endpoints on a real server: the results and their stopping rule, blind
// until the end, the end refusing further trials, the event stream, and the export that tar
// unpacks and morvane-report reads to the same figures.
#include <gtest/gtest.h>

#include <utility>

#include <boost/asio.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "report/report_command.h"
#include "study/study_export.h"
#include "support/study_server.h"

namespace morvane::testing {
namespace {

using nlohmann::json;

struct Participant {
  std::string token;
};

// A reply without a token throws here, since json will not convert null to a string, so a failed
// join stops the test at once.
Participant Join(const StudyServer& server) {
  return {Call(server.port(), "POST", "/api/participants").Json()["token"]};
}

// Deals a trial and answers it with place `answer`; the answer's result.
json Answer(const StudyServer& server, const Participant& p, int answer) {
  // The participant must still have a trial to be dealt: the status is not checked, and the
  // trial's number from this reply goes straight into the path of the answer.
  const json trial = Call(server.port(), "POST", "/api/trials", "", p.token).Json();
  return Call(server.port(), "POST",
              "/api/trials/" + std::to_string(trial["trial"].get<int>()) + "/answer",
              json{{"answer", answer}, {"elapsed_ms", 1200}}.dump(), p.token)
      .Json();
}

// Sends the admin token, not a participant's. A wrong status is reported but does not stop the
// caller.
json Results(const StudyServer& server) {
  const HttpAnswer answer = Call(server.port(), "GET", "/api/results", "", server.adminToken());
  EXPECT_EQ(answer.status, 200u) << answer.body;
  return answer.Json();
}

TEST(StudyResults, AreTheReportsFiguresWithTheStoppingRuleBeside) {
  json plan = StudyPlan('C');
  // A look at 4 trials and a maximum of 6 keep the test short: four answers reach the look, and
  // two more end the study.
  plan["looks"] = {4};
  plan["max_trials"] = 6;
  plan["priors"] = {"small-effect", "uniform"};
  StudyServer server(plan);
  const Participant first = Join(server);
  const Participant second = Join(server);
  int hits = 0;
  // The server draws the targets, so the hits are counted from its answers and compared with the
  // total it reports.
  for (int i = 0; i < 3; ++i) hits += Answer(server, first, 1)["hit"].get<bool>() ? 1 : 0;
  hits += Answer(server, second, 2)["hit"].get<bool>() ? 1 : 0;
  const json results = Results(server);
  EXPECT_EQ(results["morvane_report"], 1);
  EXPECT_EQ(results["participants"], 2);
  EXPECT_EQ(results["total"]["trials"], 4);
  EXPECT_EQ(results["total"]["hits"], hits);
  ASSERT_EQ(results["inputs"].size(), 2u);
  EXPECT_EQ(results["inputs"][0]["file"], "records/P0001.ESP");
  // The first participant's full run of three and the second's run, which has one trial so far.
  EXPECT_EQ(results["runs"].size(), 2u);
  const json& stopping = results["stopping"];
  EXPECT_EQ(stopping["looks"], json::array({4}));
  EXPECT_EQ(stopping["trials"], 4);
  EXPECT_EQ(stopping["last_look"], 4);
  // Four trials can give no BF beyond 10 either way: the study goes on to its maximum.
  EXPECT_EQ(stopping["decision"], "continue");
  // The plan's priors in its order, each as the report's own figures give it at these trials,
  // and by name with its BF10, as readers of the first plans take them.
  ASSERT_TRUE(stopping["by_prior"].is_array());
  ASSERT_EQ(stopping["by_prior"].size(), 2u);
  ASSERT_TRUE(stopping["bayes_factors"].is_object());
  ASSERT_EQ(stopping["bayes_factors"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const json& factor = stopping["by_prior"][i];
    EXPECT_EQ(factor["prior"], plan["priors"][i]);
    // Stays null if the report has no factor for this prior, and the comparison below then fails.
    json fromReport;
    for (const json& each : results["total"]["bayes_factors"]) {
      if (each["prior"] == factor["prior"]) fromReport = each;
    }
    EXPECT_EQ(factor, fromReport);
    EXPECT_EQ(stopping["bayes_factors"][factor["prior"].get<std::string>()], fromReport["bf10"]);
  }
  // The second participant's second and third trials are the fifth and sixth of the study, which
  // reaches max_trials.
  Answer(server, second, 3);
  Answer(server, second, 4);
  EXPECT_EQ(Results(server)["stopping"]["decision"], "max-reached");
  // The study has ended: nobody new, no new trial, nothing stored.
  EXPECT_EQ(Call(server.port(), "POST", "/api/trials", "", first.token).status, 409u);
  EXPECT_EQ(Call(server.port(), "POST", "/api/participants").status, 409u);
  // The plan and six trials. The refused requests stored nothing.
  EXPECT_EQ(server.store().EntryCount(), 7u);
}

TEST(StudyResults, BlindShowsCountsAndTheDecisionOnlyUntilTheEnd) {
  json plan = StudyPlan('P');
  plan["blind"] = true;
  // With no looks planned, only the maximum of three trials can end this study.
  plan["looks"] = json::array();
  plan["max_trials"] = 3;
  StudyServer server(plan);
  const Participant p = Join(server);
  Answer(server, p, 5);
  Answer(server, p, 5);
  const json blind = Results(server);
  EXPECT_EQ(blind["blind"], true);
  EXPECT_EQ(blind["trials"], 2);
  EXPECT_EQ(blind["participants"], 1);
  EXPECT_EQ(blind["stopping"]["decision"], "continue");
  EXPECT_TRUE(blind["stopping"]["bayes_factors"].is_null());
  EXPECT_TRUE(blind["stopping"]["by_prior"].is_null());
  // No hit count, line or rate anywhere in it.
  for (const char* hidden : {"total", "hits", "runs", "by_place", "inputs"}) {
    // Searches the whole object as text, so a hidden key is caught at whatever depth it stands. A
    // harmless new key that merely contains one of these words would fail too.
    EXPECT_EQ(blind.dump().find(hidden), std::string::npos) << hidden;
  }
  Answer(server, p, 5);
  // The third answer reached the maximum, so the same endpoint now gives the total it withheld
  // before.
  const json ended = Results(server);
  EXPECT_EQ(ended["stopping"]["decision"], "max-reached");
  EXPECT_EQ(ended["total"]["trials"], 3);
}

TEST(StudyResults, TheStreamSendsTheObjectAfterStoredTrials) {
  StudyServer server(StudyPlan('C'));
  const Participant p = Join(server);
  namespace asio = boost::asio;
  // The event stream stays open after its first event, so the test reads from a socket of its own
  // and stops once it has enough.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  asio::write(socket, asio::buffer("GET /api/results/stream HTTP/1.1\r\nHost: x\r\nAuthorization: "
                                   "Bearer " + server.adminToken() + "\r\n\r\n"));
  std::string received;
  // Reads until `count` events have come.
  auto events = [&](std::size_t count) {
    // Recounts from the start of `received` on each pass, so `count` is the total since the
    // connection opened, not the number of new events.
    std::size_t found = 0;
    while (true) {
      found = 0;
      for (std::size_t at = received.find("data: "); at != std::string::npos;
           at = received.find("data: ", at + 1)) {
        // An event counts only once the blank line that ends it has arrived. A read may stop in
        // the middle of one.
        if (received.find("\n\n", at) != std::string::npos) ++found;
      }
      if (found >= count) return;
      char chunk[4096];
      // Waits for more bytes and throws if the server closes the connection, so the loop cannot
      // spin on an ended stream.
      const std::size_t got = socket.read_some(asio::buffer(chunk));
      received.append(chunk, got);
    }
  };
  // The first event comes before a trial is stored. Waiting for it makes sure the stream is
  // running before the answer that should cause the second.
  events(1);
  EXPECT_EQ(received.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(received.find("Content-Type: text/event-stream"), std::string::npos);
  Answer(server, p, 1);
  events(2);
  const std::size_t last = received.rfind("data: ");
  // Skips the six characters of "data: " and stops at the blank line. With the event at 100 and
  // the blank line at 150, it takes 44 characters from 106.
  const json object = json::parse(received.substr(last + 6, received.find("\n\n", last) - last - 6));
  EXPECT_EQ(object["total"]["trials"], 1);
  EXPECT_EQ(object["stopping"]["trials"], 1);
}

TEST(StudyResults, TheExportUnpacksAndTheReportReadsItsRecordsToTheSameFigures) {
  StudyServer server(StudyPlan('C'));
  std::vector<std::string> lines;
  for (int person = 0; person < 3; ++person) {
    const Participant p = Join(server);
    // Varies the places by person: 1, 2, 3, then 2, 3, 4, then 3, 4, 5. The lines are kept in
    // order of person, so the second participant's are at 3 to 5.
    for (int i = 0; i < 3; ++i) lines.push_back(Answer(server, p, 1 + (i + person) % 5)["line"]);
  }
  const HttpAnswer exported = Call(server.port(), "GET", "/api/export", "", server.adminToken());
  ASSERT_EQ(exported.status, 200u);
  EXPECT_EQ(exported.contentType, "application/x-tar");
  const std::filesystem::path unpacked = server.folder() / "unpacked";
  std::filesystem::create_directories(unpacked);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before tar opens it.
  std::ofstream(server.folder() / "export.tar", std::ios::binary) << exported.body;
  ASSERT_EQ(std::system(("tar -xf " + (server.folder() / "export.tar").string() + " -C " +
                         unpacked.string()).c_str()),
            0);
  // Reads in binary so that the CR LF endings of the records are compared as they are.
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_EQ(read(unpacked / "plan.json"), StudyPlan('C').dump());
  EXPECT_TRUE(std::filesystem::is_directory(unpacked / "checkpoints"));
  std::string entries = read(unpacked / "entries.jsonl");
  const auto stored = server.store().Entries(0, 100);
  // The plan and nine trials. The end of 100 lies past the last entry, and only those that exist
  // come back.
  ASSERT_EQ(stored.size(), 10u);
  std::string expected;
  for (const std::string& entry : stored) expected += entry + "\n";
  EXPECT_EQ(entries, expected);
  std::string record;
  // A record file holds the lines exactly as the answers gave them, in order, each ended by CR LF.
  for (int i = 0; i < 3; ++i) record += lines[static_cast<std::size_t>(3 + i)] + "\r\n";
  EXPECT_EQ(read(unpacked / "records" / "P0002.ESP"), record);
  // The tar reader of the study reads back what tar unpacked.
  std::vector<study::ArchiveFile> files;
  ASSERT_TRUE(study::ReadTar(exported.body, files));
  // At least the plan, the entries and three participants' records.
  ASSERT_GE(files.size(), 5u);
  EXPECT_EQ(files[0].path, "plan.json");
  EXPECT_EQ(files[1].bytes, expected);

  const std::string output = (server.folder() / "report.json").string();
  const std::string records = (unpacked / "records").string();
  const char* argv[] = {"morvane-report", "--format", "json", "--output", output.c_str(),
                        records.c_str()};
  ASSERT_EQ(report::RunReportCommand(6, argv), report::kExitWritten);
  // The report names the files by the path it was given: the folder's part left out.
  json fromReport = json::parse(read(output));
  for (json& run : fromReport["runs"]) {
    std::string file = run["file"];
    // Cuts the path down to the form the server uses, so ".../unpacked/records/P0001.ESP" becomes
    // "records/P0001.ESP" and the runs can be compared whole.
    run["file"] = file.substr(file.find("records/"));
  }
  const json results = Results(server);
  EXPECT_EQ(fromReport["total"], results["total"]);
  EXPECT_EQ(fromReport["runs"], results["runs"]);
  EXPECT_EQ(fromReport["by_place"], results["by_place"]);
  // Nine trials show that the equal figures above are not those of two empty reports.
  EXPECT_EQ(fromReport["total"]["trials"], 9);
}

}  // namespace
}  // namespace morvane::testing
