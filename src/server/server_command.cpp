// The server's command line (CLI11), its start-up in order, and the two URLs it prints.
#include "server/server_command.h"

#include <CLI/CLI.hpp>

#include <array>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>

#include "morvane_version.h"
#include "files/files.h"
#include "server/http_server.h"
#include "server/study_folder.h"
#include "store/postgres_store.h"
#include "store/sqlite_store.h"
#include "study/checkpoint.h"
#include "study/plan.h"
#include "study/signing_key.h"
#include "study/study_log.h"
#include "study/study_service.h"

namespace morvane::server {
namespace {

constexpr const char* kProgram = "morvane-server";
// The pieces are joined as adjacent string literals, so MORVANE_VERSION has to be a quoted
// literal.
constexpr const char* kVersion = "morvane-server " MORVANE_VERSION " (protocol 1)";
// This is 1048576 bytes. The message in ReadWhole spells the limit out as 1 MiB, so the two change
// together.
constexpr std::size_t kMostPlanBytes = 1 << 20;

// An empty string stands for an option not given: no database means the SQLite file in the data
// folder, and no static root means looking for the web edition's pages. The default of listen is
// repeated in the option's help text.
struct Arguments {
  std::string plan;
  std::string data;
  std::string listen = "127.0.0.1:8080";
  std::string database;
  std::string cert;
  std::string key;
  std::string staticRoot;
};

int Refuse(int code, const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  return code;
}

// HOST:PORT, the host an IPv4 address or an IPv6 one in brackets.
bool SplitListen(const std::string& listen, std::string& host, std::uint16_t& port) {
  // The last colon is the one before the port, so the colons of an IPv6 address stay with the
  // host. "[::1]:8080" splits at index 5 into "[::1]" and 8080, and the host then loses its
  // brackets.
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string_view number = std::string_view(listen).substr(colon + 1);
  // The whole text must be consumed and fit 16 bits: "80x" stops early, "65536" is out of range
  // and an empty port gives an error. Port 0 passes.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), port);
  return error == std::errc() && end == number.data() + number.size() && !number.empty();
}

bool ReadWhole(const std::string& path, std::string& bytes, std::string& fault) {
  Opened opened = OpenToRead(path);
  if (!opened.ok()) {
    fault = "cannot read the plan " + path;
    return false;
  }
  std::array<char, 16384> chunk{};
  for (;;) {
    std::size_t got = 0;
    if (!ReadSome(opened.file(), chunk, got).ok()) {
      fault = "cannot read the plan " + path;
      return false;
    }
    // Reading no bytes without an error is the end of the file, and the one way to succeed. The
    // bytes are appended, so the caller passes an empty string.
    if (got == 0) return true;
    bytes.append(chunk.data(), got);
    // The size is checked after each chunk, so a huge file is given up soon after the limit
    // instead of being read whole. A plan of exactly 1 MiB is still taken.
    if (bytes.size() > kMostPlanBytes) {
      fault = "the plan " + path + " is over 1 MiB";
      return false;
    }
  }
}

// A host with a colon can here be just an IPv6 address, whose brackets SplitListen took off. A URL
// needs them again, or the address would run into the port.
std::string UrlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Where the participants' pages are when --static is not given: the web edition's study
// folder beside the build (build/morvane-server, build-web/study) or as installed
// (bin/morvane-server, share/morvane/study). Empty when neither holds the page.
std::string WebEditionFolder() {
  namespace fs = std::filesystem;
  std::error_code error;
  // The link leads to the running program itself, so the search does not depend on the working
  // directory or on how the command was typed.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // Two steps up from the program: /usr/local/bin/morvane-server gives /usr/local, and the pages
  // are then looked for in /usr/local/share/morvane/study.
  const fs::path prefix = program.parent_path().parent_path();
  for (const fs::path& folder : {prefix / "build-web" / "study", prefix / "share" / "morvane" / "study"}) {
    if (fs::is_regular_file(folder / "index.html", error)) return folder.string();
  }
  return {};
}

}  // namespace

int RunServerCommand(int argc, const char* const* argv) {
  Arguments arguments;
  CLI::App app{"Serves a MORVANE study: deals and scores every trial, stores it as it happens "
               "and keeps the study's log.", kProgram};
  app.set_version_flag("--version", kVersion);
  app.add_option("--plan", arguments.plan, "the study's plan, a JSON file")->required();
  app.add_option("--data", arguments.data, "the study's folder: its store and keys")->required();
  app.add_option("--listen", arguments.listen, "HOST:PORT to listen on (default 127.0.0.1:8080)");
  app.add_option("--database", arguments.database,
                 "postgresql://... to keep the study in PostgreSQL instead of DATA/study.sqlite");
  CLI::Option* cert = app.add_option("--cert", arguments.cert, "serve HTTPS with this certificate");
  CLI::Option* key = app.add_option("--key", arguments.key, "the certificate's private key");
  // Each option needs the other, so a certificate without its key, or a key alone, is already
  // refused while parsing.
  cert->needs(key);
  key->needs(cert);
  app.add_option("--static", arguments.staticRoot,
                 "a folder of pages served to participants at / (default: the web edition's "
                 "study pages, build-web/study beside the build or share/morvane/study)");
  app.footer(
      "Exit codes: 0 stopped by SIGTERM or SIGINT after the requests in flight were answered; "
      "1 bad arguments or a plan that is not valid; 2 the store or the key could not be "
      "opened, or the store holds a study with another plan.");
  try {
    // CLI11 reports --help and --version by throwing too, with types derived from ParseError.
    // Their handlers must stand before the general one, or both would end as bad arguments.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kExitStopped;
  } catch (const CLI::CallForVersion&) {
    std::cout << kVersion << "\n";
    return kExitStopped;
  } catch (const CLI::ParseError& e) {
    std::cerr << kProgram << ": " << e.what() << "\n\n" << app.help();
    return kExitBadArguments;
  }

  std::string host;
  std::uint16_t port = 0;
  if (!SplitListen(arguments.listen, host, port)) {
    return Refuse(kExitBadArguments, "--listen must be HOST:PORT, not \"" + arguments.listen + "\"");
  }
  // Such a URI can carry a password, so messages name the database through RedactedUri.
  if (!arguments.database.empty() && !store::IsPostgresUri(arguments.database)) {
    return Refuse(kExitBadArguments,
                  "--database must be a postgresql://… URI, not \"" +
                      store::RedactedUri(arguments.database) + "\"");
  }
  std::string planBytes;
  std::string fault;
  if (!ReadWhole(arguments.plan, planBytes, fault)) return Refuse(kExitBadArguments, fault);
  study::PlanReading reading = study::ReadPlan(planBytes);
  // All the faults found are printed, one to a line, so that a plan can be mended in one go.
  if (!reading.ok()) {
    for (const std::string& planFault : reading.faults) {
      std::cerr << kProgram << ": " << arguments.plan << ": " << planFault << "\n";
    }
    return kExitBadArguments;
  }

  // From here on the data folder is used. The arguments and the plan were checked first, so a
  // mistake in them ends the command before the folder is touched.
  std::string adminToken;
  if (!AdminToken(arguments.data, adminToken, fault)) return Refuse(kExitStore, fault);
  const bool inPostgres = !arguments.database.empty();
  const std::string storePath = inPostgres ? store::RedactedUri(arguments.database)
                                           : arguments.data + "/study.sqlite";
  std::unique_ptr<study::StudyStore> store =
      inPostgres ? store::OpenPostgresStore(arguments.database, fault)
                 : store::OpenSqliteStore(storePath, fault);
  if (store == nullptr) return Refuse(kExitStore, fault);
  // The store gets the plan's bytes as read, not the parsed plan. The log's origin below is made
  // from the same bytes, so a change of spacing alone counts as a change here.
  if (!store->Begin(planBytes, fault)) return Refuse(kExitStore, storePath + ": " + fault);

  const std::string keyPath = arguments.data + "/" + std::string(study::kKeyFileName);
  const study::KeyFileResult signingKey = study::OpenKeyFile(keyPath);
  if (!signingKey.key) return Refuse(kExitStore, signingKey.problem);
  // The log's callback holds a reference to the store. The store is declared before the log and so
  // destroyed after it, an order that must stay.
  study::StudyStore& kept = *store;
  // An optional lets the log be built inside the try block and still live until the function's
  // end. What its constructor throws becomes the store's exit code.
  std::optional<study::StudyLog> log;
  try {
    log.emplace(kept.LogNodes(), *signingKey.key, study::StudyOrigin(planBytes),
                [&kept](std::uint64_t size, const std::string& note) {
                  kept.KeepCheckpoint(size, note);
                });
  } catch (const std::exception& e) {
    return Refuse(kExitStore, storePath + ": " + e.what());
  }
  // The listener is set before the service and the server exist, so the log hears of the very
  // first trial they store.
  store->OnTrialStored(log->StoredListener());

  study::StudyService service(std::move(reading.plan), *store);
  if (arguments.staticRoot.empty()) arguments.staticRoot = WebEditionFolder();
  ApiOptions apiOptions{adminToken, arguments.staticRoot, {}};
  apiOptions.log = &*log;
  Api api(service, apiOptions);
  ServerOptions options;
  options.stopOnSignals = true;
  HttpServer server(api, options);
  if (!arguments.cert.empty() && !server.UseTls(arguments.cert, arguments.key, fault)) {
    return Refuse(kExitBadArguments, fault);
  }
  if (!server.Listen(host, port, fault)) return Refuse(kExitBadArguments, fault);
  // The port comes from the server and not from the argument, since a listen port of 0 leaves the
  // choice to the system. The scheme likewise follows what the server reports.
  const std::string origin = std::string(server.Tls() ? "https://" : "http://") + UrlHost(host) + ":" + std::to_string(server.Port());
  // The lines are printed once listening has succeeded, and flushed because Run blocks until the
  // server stops. The token stands after a #, a part of the URL that browsers do not send in
  // requests.
  std::cout << "participants: " << origin << "/\n"
            << "researcher: " << origin << "/researcher#" << adminToken << "\n"
            << "log key: " << study::VerifierKeyText(log->Key()) << "\n"
            << std::flush;
  server.Run();
  // Every answer has been given: the last trials get their checkpoint, kept by the store's
  // last commit.
  log->Finish();
  // The store is closed after Finish because the log's callback may still hand it a checkpoint
  // until then.
  store->Close();
  return kExitStopped;
}

}  // namespace morvane::server
