// When a study request whose outcome is not known is sent again: after a 503 (the store lost
// its database while committing) or a sending that got no reply, a few times, within a bound.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace morvane::participant {

// The bounds of a request's sendings. Every study request a participant makes may be sent
// again: the server keeps an answer once and gives a deal's open trial back.
struct ResendLimits {
  int mostSendings = 5;
  // No sending begins later than this after the first began.
  std::chrono::milliseconds window{20'000};
  // The first wait, doubled after each sending, longer when the server's Retry-After asks more;
  // and the longest wait, whatever the server asks.
  std::chrono::milliseconds firstWait{1'000};
  std::chrono::milliseconds longestWait{5'000};
};

inline constexpr ResendLimits kResendLimits{};

// Retry-After's delay in whole seconds; nothing for an HTTP date, an empty value or anything
// else (the caller then waits its own time).
[[nodiscard]] std::optional<std::chrono::seconds> RetryAfterSeconds(std::string_view value);

// The wait before the next sending, once `sendings` sendings were made, the first begun
// `elapsed` ago, the last answered with `retryAfter` (the header as sent; empty when none came
// or no reply did); nothing when the limits leave no sending more.
[[nodiscard]] std::optional<std::chrono::milliseconds> WaitBeforeResending(
    const ResendLimits& limits, int sendings, std::chrono::milliseconds elapsed,
    std::string_view retryAfter);

}  // namespace morvane::participant
