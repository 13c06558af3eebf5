// The log's endpoints over the study's log and store: numbers read strictly from the query,
// ranges held to the committed tree, hashes in lowercase hex.
#include "server/log_api.h"

#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "study/checkpoint.h"
#include "study/merkle_tree.h"

namespace morvane::server {
namespace {

using nlohmann::json;

// Shared by the checkpoint, the key and the entries; both kinds of proof are answered as JSON.
constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// The query's names and values; nothing when a name is given twice or a part has no '='.
[[nodiscard]] std::optional<std::map<std::string, std::string, std::less<>>> Query(
    std::string_view target) {
  std::map<std::string, std::string, std::less<>> values;
  const std::size_t question = target.find('?');
  // No query is an empty map, not a refusal: Counts then names the first value that is missing.
  if (question == std::string_view::npos) return values;
  std::string_view rest = target.substr(question + 1);
  // "entry=3&size=8" gives two parts. A trailing "&" leaves nothing to read and passes, but
  // "a=1&&b=2" has an empty part without "=" and is refused.
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    // The last part needs its own case: npos + 1 wraps to 0, which would read the same part again.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // The first "=" divides the part, so a value may hold more of them. Nothing is
    // percent-decoded.
    if (!values.emplace(part.substr(0, equals), part.substr(equals + 1)).second) {
      return std::nullopt;
    }
  }
  return values;
}

// A count as the log writes one: decimal digits, no sign, no leading zero.
[[nodiscard]] std::optional<std::uint64_t> Count(std::string_view text) {
  // Twenty digits are the length of the largest 64-bit value, 18446744073709551615. "0" passes,
  // "007" does not.
  if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end is compared because from_chars stops quietly at the first non-digit, as in "12x"; a
  // number too large for 64 bits comes back as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The two counts the endpoint takes, or the 400 that says which is wrong.
struct Pair {
  // Both hold the query's values only while `refused` is empty.
  std::uint64_t first = 0, second = 0;
  std::optional<ApiResponse> refused;
};

// Checks the names in the order given and reports the first that fails, with one sentence for a
// missing and a malformed value. Other names in the query are ignored.
[[nodiscard]] Pair Counts(std::string_view target, std::string_view first,
                          std::string_view second) {
  const auto query = Query(target);
  if (!query) return {0, 0, ErrorResponse(400, "The query is not NAME=VALUE parts, each once.")};
  Pair pair;
  for (const auto& [name, into] :
       {std::pair{first, &pair.first}, std::pair{second, &pair.second}}) {
    const auto found = query->find(name);
    const std::optional<std::uint64_t> value =
        found == query->end() ? std::nullopt : Count(found->second);
    if (!value) {
      pair.refused = ErrorResponse(
          400, "\"" + std::string(name) + "\" must be given as a whole number, 0 or more.");
      return pair;
    }
    *into = *value;
  }
  return pair;
}

// Keeps the order of the hashes; with none the result is [], not null.
[[nodiscard]] json HexList(const std::vector<study::LogHash>& hashes) {
  json list = json::array();
  for (const study::LogHash& hash : hashes) list.push_back(study::LogHashHex(hash));
  return list;
}

// Makes a sentence of the tree's reason: "abc" becomes "Abc." The cast is needed because toupper
// is undefined for a negative char.
[[nodiscard]] ApiResponse Refusal(const std::string& sentence) {
  std::string text = sentence;
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return ErrorResponse(400, text + ".");
}

[[nodiscard]] ApiResponse Proof(const ApiRequest& request, const study::StudyLog& log) {
  const Pair asked = Counts(request.target, "entry", "size");
  if (asked.refused) return *asked.refused;
  const study::MerkleTree tree = log.Tree();
  const study::ProofResult proof = tree.InclusionProof(asked.first, asked.second);
  // Checked before Leaf is asked for, so the leaf is read only for an entry the proof accepted.
  if (!proof.ok()) return Refusal(proof.refused);
  return {200, "application/json",
          json{{"entry", asked.first},
               {"size", asked.second},
               {"leaf_hash", study::LogHashHex(tree.Leaf(asked.first))},
               {"path", HexList(proof.path)}}
              .dump()};
}

[[nodiscard]] ApiResponse Consistency(const ApiRequest& request, const study::StudyLog& log) {
  const Pair asked = Counts(request.target, "from", "to");
  if (asked.refused) return *asked.refused;
  const study::ProofResult proof = log.Tree().ConsistencyProof(asked.first, asked.second);
  if (!proof.ok()) return Refusal(proof.refused);
  return {200, "application/json",
          json{{"from", asked.first}, {"to", asked.second}, {"path", HexList(proof.path)}}.dump()};
}

[[nodiscard]] ApiResponse Entries(const ApiRequest& request, const study::StudyLog& log,
                                  study::StudyStore& store, const EntryPaging& paging) {
  const Pair asked = Counts(request.target, "start", "end");
  if (asked.refused) return *asked.refused;
  const std::uint64_t size = log.Tree().Size();
  // Must come before the subtraction below, which is unsigned and would wrap if the start were
  // past the end.
  if (asked.first >= asked.second) {
    return ErrorResponse(400, "The range is empty: \"start\" must be below \"end\".");
  }
  if (asked.second > size) {
    return ErrorResponse(400, "The log holds " + std::to_string(size) + " entries, not " +
                                  std::to_string(asked.second) + ".");
  }
  // With start 5, end 3000 and 1000 entries a page, this is 1005.
  const std::uint64_t last = asked.first + std::min(paging.mostEntries, asked.second - asked.first);
  const std::vector<std::string> entries = store.Entries(asked.first, last);
  std::string body;
  std::uint64_t next = asked.first;
  for (const std::string& entry : entries) {
    const bool alone = entry.find('\n') != std::string::npos;
    // The first entry goes in whatever its size, so each page moves on. With a limit of 100 bytes,
    // entries of 60 and 50 give a page of one: 61 + 50 + 1 is over. An entry with a line break
    // inside could not be told from several, so it gets a page to itself.
    if (next > asked.first && (alone || body.size() + entry.size() + 1 > paging.mostBytes)) break;
    body += entry;
    body += '\n';
    ++next;
    if (alone) break;
  }
  // An empty page would give its own start as Entries-Next, and a client following it would never
  // advance.
  if (next == asked.first) return ErrorResponse(500, "The log's entries cannot be read.");
  ApiResponse answer{200, std::string(kTextType), std::move(body)};
  // The first entry not sent: three entries from 5 give 8, the start to ask for next unless it has
  // reached the end.
  answer.headers.emplace_back("Entries-Next", std::to_string(next));
  return answer;
}

}  // namespace

std::optional<ApiResponse> AnswerLogRequest(const ApiRequest& request, const study::StudyLog& log,
                                            study::StudyStore& store, EntryPaging paging) {
  const std::string_view path =
      std::string_view(request.target).substr(0, request.target.find('?'));
  enum class Endpoint { Checkpoint, Key, Proof, Consistency, Entries };
  static constexpr std::pair<std::string_view, Endpoint> kEndpoints[] = {
      {"/api/checkpoint", Endpoint::Checkpoint},
      {"/api/key", Endpoint::Key},
      {"/api/proof", Endpoint::Proof},
      {"/api/consistency", Endpoint::Consistency},
      {"/api/entries", Endpoint::Entries}};
  const auto found = std::find_if(std::begin(kEndpoints), std::end(kEndpoints),
                                  [&](const auto& endpoint) { return endpoint.first == path; });
  if (found == std::end(kEndpoints)) return std::nullopt;
  // Tested after the path, so a path outside the table gives nullopt whatever its method. For HEAD
  // the session drops the body once its length is set.
  if (request.method != "GET" && request.method != "HEAD") {
    return ErrorResponse(405, "The log is read with GET.");
  }
  try {
    switch (found->second) {
      case Endpoint::Checkpoint:
        return ApiResponse{200, std::string(kTextType), log.LatestCheckpoint()};
      case Endpoint::Key:
        return ApiResponse{200, std::string(kTextType), study::VerifierKeyText(log.Key()) + "\n"};
      case Endpoint::Proof:
        return Proof(request, log);
      case Endpoint::Consistency:
        return Consistency(request, log);
      case Endpoint::Entries:
        return Entries(request, log, store, paging);
    }
  } catch (const std::exception&) {
    return ErrorResponse(500, "The log's store cannot be read just now.");
  }
  // Each endpoint returns or throws above; this only completes the function for a value outside
  // the enum.
  return std::nullopt;
}

}  // namespace morvane::server
