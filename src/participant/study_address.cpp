// The study's address read from its URL: plain HTTP, a host, a port and a path.
#include "participant/study_address.h"

#include <charconv>

namespace morvane::participant {
namespace {

// Splits a URL into host, port and base path, or returns a sentence naming the first thing wrong
// with it. ParseStudyAddress works from the outside in: scheme, fragment, query, then the cut
// between authority and path, and last the host and port. Authority and Target put the parts
// together again for a request, and rely on the form the parser leaves them in.
constexpr std::string_view kScheme = "http://";
constexpr std::string_view kSecureScheme = "https://";

// Only text is folded to lower case, so prefix must be given in lower case already.
[[nodiscard]] bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

[[nodiscard]] bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string StudyAddress::Authority() const {
  // A colon can only come from a bracketed host, since the parser cuts other hosts at their first
  // colon. The brackets go back on to part host from port: "::1" and 9000 give "[::1]:9000".
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string StudyAddress::Target(std::string_view apiPath) const {
  return basePath + std::string(apiPath);
}

std::variant<StudyAddress, std::string> ParseStudyAddress(std::string_view url) {
  if (StartsWithNoCase(url, kSecureScheme)) {
    return std::string("the study address is https, which morvane-script does not speak: give "
                       "the server's plain http address");
  }
  if (!StartsWithNoCase(url, kScheme)) return std::string("the study address must begin with http://");
  std::string_view rest = url.substr(kScheme.size());
  // The fragment goes first, so a '?' behind the '#' is not taken for a query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  if (rest.find('?') != std::string_view::npos) {
    return std::string("the study address must not hold a query (?...)");
  }
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) {
    return std::string("the study address must not hold a user name");
  }

  StudyAddress address;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::string("the study address has an unclosed [");
    address.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::string("the study address has text after its ]");
      portText = after.substr(1);
      if (portText.empty()) return std::string("the study address has an empty port");
    }
    for (const char c : address.host) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return std::string("the study address has a bad IPv6 host");
    }
  } else {
    // Without a colon the whole authority is the host. With several, as in "a:b:1", the port text
    // is "b:1" and fails below.
    const std::size_t colon = authority.find(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return std::string("the study address has an empty port");
    }
    for (const char c : address.host) {
      if (!IsHostCharacter(c)) return std::string("the study address has a bad host name");
    }
  }
  if (address.host.empty()) return std::string("the study address has no host");
  // An empty port text here means that no colon was given, and the default port stays.
  if (!portText.empty()) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The end must be reached, or "80x" would pass as 80. The range is checked while the number is
    // still unsigned, because 65536 would become 0 in 16 bits.
    if (error != std::errc{} || end != portText.data() + portText.size() || port == 0 ||
        port > 65535) {
      return std::string("the study address has a port outside 1 to 65535");
    }
    address.port = static_cast<std::uint16_t>(port);
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // With its trailing slashes gone, "/" becomes "" and "/s/" becomes "/s", so Target can append
  // "/api/trials" without doubling the slash.
  address.basePath = std::string(path);
  return address;
}

}  // namespace morvane::participant
