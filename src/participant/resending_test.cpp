// The resend rule's waits, worked out by hand from its limits: 1, 2, 4, 5 s, or the server's
// Retry-After when it asks more, up to the longest wait; no sending past the count or the window.
#include "participant/resending.h"

#include <gtest/gtest.h>

namespace morvane::participant {
namespace {

using std::chrono::milliseconds;

// Runs RetryAfterSeconds and WaitBeforeResending over tables of cases, with the elapsed time
// passed in, so no clock or network takes part. Presence is asserted before the value is read,
// which keeps an empty optional from being dereferenced. The second table uses kResendLimits as it
// stands, so a change to those defaults changes the expected numbers.
TEST(ResendingTest, RetryAfterIsReadAsWholeSecondsOnly) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"1", 1}, {"0", 0}, {" 120 ", 120}, {"\t3", 3},
      {"", std::nullopt}, {"-1", std::nullopt}, {"1.5", std::nullopt}, {"2s", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}, {"9999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("Retry-After: ") + c.value);
    const auto read = RetryAfterSeconds(c.value);
    ASSERT_EQ(read.has_value(), c.seconds.has_value());
    if (read) {
      EXPECT_EQ(read->count(), *c.seconds);
    }
  }
}

TEST(ResendingTest, WaitsAsAskedOrDoublingWithinTheCountAndTheWindow) {
  struct Case {
    const char* what;
    int sendings;
    std::int64_t elapsedMs;
    const char* retryAfter;
    std::optional<std::int64_t> waitMs;
  };
  // The wait depends on the count of sendings, and the elapsed time only decides whether it still
  // fits. After four sendings 1000 doubles to 2000, 4000 and 8000, then is cut to 5000. At the
  // window's edge 18,000 + 2000 is exactly 20,000 and passes, while 19,500 + 2000 is 21,500 and
  // gives nothing.
  const Case cases[] = {
      {"the server's 1 s", 1, 30, "1", 1000},
      {"the server's 1 s, but the second wait is 2 s", 2, 1030, "1", 2000},
      {"the server's 1 s, but the fourth wait is the longest", 4, 7030, "1", 5000},
      {"the server's 0 s is no shorter than the own wait", 2, 1030, "0", 2000},
      {"the server's 3 s over the own 2 s", 2, 1030, "3", 3000},
      {"the server's 60 s cut to the longest", 1, 0, "60", 5000},
      {"no reply: 1 s first", 1, 10'000, "", 1000},
      {"no reply: then 2 s", 2, 11'000, "", 2000},
      {"no reply: then 4 s", 3, 3'000, "", 4000},
      {"no reply: then the longest", 4, 7'000, "", 5000},
      {"a date is no delay: the own wait", 2, 1000, "Wed, 21 Oct 2026 07:28:00 GMT", 2000},
      {"the fifth sending was the last", 5, 12'000, "1", std::nullopt},
      {"a wait that would end past the window", 2, 19'500, "1", std::nullopt},
      {"a wait that ends at the window", 2, 18'000, "1", 2000},
      {"timed out twice: past the window", 2, 21'000, "", std::nullopt},
      {"no sending made", 0, 0, "1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto wait = WaitBeforeResending(kResendLimits, c.sendings, milliseconds(c.elapsedMs),
                                          c.retryAfter);
    // A failed assertion leaves the whole test, so the rows after it are not run.
    ASSERT_EQ(wait.has_value(), c.waitMs.has_value());
    if (wait) {
      EXPECT_EQ(wait->count(), *c.waitMs);
    }
  }
}

}  // namespace
}  // namespace morvane::participant
