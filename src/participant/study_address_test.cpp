// The study's address: what --study takes, what it refuses and why.
#include "participant/study_address.h"

#include <gtest/gtest.h>

namespace morvane::participant {
namespace {

// Feeds ParseStudyAddress a table of URLs it must read and a table it must refuse, and checks
// which alternative of the variant comes back. For a good address the parts are compared, and also
// what Authority and Target build from them. For a refused one only a fragment of the sentence is
// compared, so the wording may change as long as that fragment stays.
TEST(StudyAddressTest, ReadsHostPortAndPath) {
  struct Case {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* basePath;
    const char* authority;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1", 8080, "", "127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "127.0.0.1", 8080, "", "127.0.0.1:8080"},
      {"HTTP://localhost", "localhost", 80, "", "localhost:80"},
      {"http://study.example.org/esp/2026/", "study.example.org", 80, "/esp/2026", "study.example.org:80"},
      {"http://[::1]:9000/s#page", "::1", 9000, "/s", "[::1]:9000"},
      {"http://h:65535", "h", 65535, "", "h:65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = ParseStudyAddress(c.url);
    // The message after << is evaluated only when the assertion fails, and then the variant does
    // hold the string.
    ASSERT_TRUE(std::holds_alternative<StudyAddress>(parsed)) << std::get<std::string>(parsed);
    const StudyAddress& address = std::get<StudyAddress>(parsed);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.basePath, c.basePath);
    EXPECT_EQ(address.Authority(), c.authority);
    EXPECT_EQ(address.Target("/api/trials"), std::string(c.basePath) + "/api/trials");
  }
}

TEST(StudyAddressTest, RefusesWhatItCannotReachWithTheReason) {
  struct Case {
    const char* url;
    const char* reason;  // a part of the sentence
  };
  const Case cases[] = {
      {"https://127.0.0.1:8443", "https"},
      {"127.0.0.1:8080", "http://"},
      {"ftp://host", "http://"},
      {"http://", "no host"},
      {"http://:8080", "no host"},
      {"http://host:", "empty port"},
      {"http://host:0", "port"},
      {"http://host:65536", "port"},
      {"http://host:80x", "port"},
      {"http://host:-1", "port"},
      {"http://user@host", "user"},
      {"http://host/?a=1", "query"},
      {"http://ho st", "host name"},
      {"http://[::1", "unclosed"},
      {"http://[::1]x", "after its ]"},
      {"http://[nothex]", "IPv6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = ParseStudyAddress(c.url);
    // This has to be an assertion that stops, as the std::get below throws when an address was
    // returned.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_NE(std::get<std::string>(parsed).find(c.reason), std::string::npos)
        << std::get<std::string>(parsed);
  }
}

}  // namespace
}  // namespace morvane::participant
