// Where a study's server is: the address given to morvane-script --study, read into the host,
// the port and the path its requests go under.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace morvane::participant {

struct StudyAddress {
  std::string host;       // a name or an address as given; IPv6 without its brackets
  std::uint16_t port = 80;
  std::string basePath;   // "" or "/under/this", never ending in "/"

  // "host:port" as a Host header and messages give it.
  [[nodiscard]] std::string Authority() const;
  // The request target of an API path ("/api/trials") under basePath.
  [[nodiscard]] std::string Target(std::string_view apiPath) const;
};

// Reads "http://HOST[:PORT][/PATH]": a fragment ("#...") is dropped, a query or user
// information is refused. Returns the address, or a sentence saying why it is not one
// (https among them, which this client does not speak).
[[nodiscard]] std::variant<StudyAddress, std::string> ParseStudyAddress(std::string_view url);

}  // namespace morvane::participant
